import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeInvoke } from '../../testing/fake-invoke';

const fake = vi.hoisted(() => ({ current: null as FakeInvoke | null }));
vi.mock('../../lib/platform/ipc', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.current!.invoke(cmd, args),
  listen: () => Promise.resolve(async () => {}),
}));
vi.mock('../../stores/nav.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/nav.svelte')>();
  return { ...real, navStore: new real.NavStore(null) };
});

import { flushSync } from 'svelte';
import { en } from '../../locales/en';
import { languageStore } from '../../stores/language.svelte';
import { navStore } from '../../stores/nav.svelte';
import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { flush } from '../../testing/fake-native';
import { cleanup, click, press, render, type } from '../../testing/screen';
import HelpScreen from './HelpScreen.svelte';

let native: Fake;
const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const q = <T extends Element>(root: ParentNode, sel: string) => root.querySelector<T>(sel)!;

function form(root: HTMLElement) {
  return {
    email: q<HTMLInputElement>(root, '#help-email'),
    subject: q<HTMLInputElement>(root, '#help-subject'),
    message: q<HTMLTextAreaElement>(root, '#help-message'),
    consent: q<HTMLInputElement>(root, 'input[type="checkbox"]'),
    send: q<HTMLButtonElement>(root, '[data-help-send]'),
  };
}

function fill(root: HTMLElement, values: { email: string; subject: string; message: string; consent: boolean }): void {
  const f = form(root);
  type(f.email, values.email);
  type(f.subject, values.subject);
  type(f.message, values.message);
  if (f.consent.checked !== values.consent) click(f.consent);
}

async function mounted(): Promise<HTMLElement> {
  const root = render(HelpScreen);
  await flush();
  flushSync();
  return root;
}

beforeEach(() => {
  native = new Fake();
  native
    .on('shell:app|version', () => '0.1.16')
    .on('support_contact_email', () => '')
    .fail('support_send_message', 'error.support.notConfigured');
  fake.current = native;
  languageStore.setLang('en');
  navStore.go('home', null, { replace: true });
  navStore.go('settings');
  navStore.go('help');
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  languageStore.setLang('en');
});

describe('help screen: the tour', () => {
  it('shows the seven topics in three sections, the copy topic with its muted span', async () => {
    const root = await mounted();
    const sections = [...root.querySelectorAll('[data-section]')].map((s) => [
      s.getAttribute('data-section'),
      [...s.querySelectorAll('.topic-title')].map(text),
    ]);
    expect(sections).toEqual([
      ['help.section.gettingStarted', ['Unlock the vault', 'Add an entry']],
      ['help.section.everyday', ['Copy credentials', 'Generate strong passwords', 'Secret notes', 'Security audit']],
      ['help.section.safety', ['Master password']],
    ]);
    const copy = q(root, '[data-topic="help.topic.copy.title"] .topic-text');
    expect([...copy.querySelectorAll('*')].map((el) => `${el.tagName}.${el.className}`)).toEqual(['SPAN.muted']);
    expect(text(copy.querySelector('.muted'))).toBe('Settings → Clear clipboard');
    expect(root.querySelectorAll('.topic-icon svg[width="15"]').length).toBe(7);
    expect(text(q(root, 'h1'))).toBe('Help & support');
    // A page reached from the settings, in either layout: no tab bar of its own.
    expect(root.querySelector('.tab-wrap')).toBeNull();
  });

  it('back returns to the settings', async () => {
    const root = await mounted();
    click(q(root, '.nav-back'));
    await flush();
    expect(navStore.screen).toBe('settings');
  });

  it('Escape returns to the settings, but keeps a message not sent yet', async () => {
    const root = await mounted();
    type(q(root, '#help-message'), 'It crashed');
    press(q(root, '#help-message'), 'Escape');
    await flush();
    expect(navStore.screen).toBe('help');
    type(q(root, '#help-message'), '');
    press(q(root, '#help-message'), 'Escape');
    await flush();
    expect(navStore.screen).toBe('settings');
  });
});

describe('help screen: the contact form', () => {
  it.each([
    ['all empty', { email: '', subject: '', message: '', consent: true }, true],
    ['blanks only in the e-mail', { email: '   ', subject: 'Hi', message: 'Body', consent: true }, true],
    ['blanks only in the subject', { email: 'a@b.c', subject: ' \t ', message: 'Body', consent: true }, true],
    ['blanks only in the message', { email: 'a@b.c', subject: 'Hi', message: '\n  \n', consent: true }, true],
    ['all filled, no consent', { email: 'a@b.c', subject: 'Hi', message: 'Body', consent: false }, true],
    ['all filled and consent', { email: 'a@b.c', subject: 'Hi', message: 'Body', consent: true }, false],
    ['anything non-blank counts, no format check', { email: 'x', subject: '.', message: '?', consent: true }, false],
  ])('%s: send disabled = %s', async (_name, values, disabled) => {
    const root = await mounted();
    fill(root, values);
    expect(form(root).send.disabled).toBe(disabled);
  });

  it('fields: limits, types, labels and no spelling aids', async () => {
    const root = await mounted();
    const f = form(root);
    expect([f.email.type, f.email.maxLength, f.subject.maxLength, f.message.maxLength, f.message.getAttribute('rows')]).toEqual([
      'email',
      80,
      80,
      2000,
      '5',
    ]);
    for (const field of [f.email, f.subject, f.message]) {
      expect([field.getAttribute('autocapitalize'), field.getAttribute('spellcheck')]).toEqual(['off', 'false']);
      expect(text(q(root, `label[for="${field.id}"]`))).toBe(
        { 'help-email': 'YOUR EMAIL', 'help-subject': 'SUBJECT', 'help-message': 'MESSAGE' }[field.id],
      );
    }
    expect([f.email.getAttribute('autocorrect'), f.subject.getAttribute('autocorrect')]).toEqual(['off', 'off']);
    expect([f.consent.required, f.consent.getAttribute('aria-required')]).toEqual([true, 'true']);
    expect(f.email.placeholder).toBe(en['help.placeholder.email']);
  });

  it('sending: the not-configured text, fields and tick kept, the button usable again; the sent arguments', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 5, 3, 9, 7, 30));
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux  x86_64');
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0   (X11; Linux)\tWebKit');
    native.hold('support_send_message');
    const root = await mounted();
    // The e-mail input drops blanks at its ends itself.
    fill(root, { email: 'me@example.org', subject: ' Crash on lock ', message: '\n It froze.\n ', consent: true });
    const f = form(root);
    click(f.send);
    expect([f.send.disabled, text(f.send)]).toEqual([true, 'Sending…']);
    click(f.send);
    expect(native.of('support_send_message').length).toBe(1);
    expect(native.of('support_send_message')[0].args).toEqual({
      email: 'me@example.org',
      subject: 'Crash on lock',
      message: 'It froze.',
      date: '03/06/2026 09:07',
      appVersion: '0.1.16',
      osDetails: 'Linux x86_64 — Mozilla/5.0 (X11; Linux) WebKit',
    });

    native.open('support_send_message')[0].reject('error.support.notConfigured');
    await flush();
    flushSync();
    expect(text(q(root, '[role="alert"]'))).toBe("Messaging isn't available right now. Please try again later.");
    expect([f.email.value, f.subject.value, f.message.value, f.consent.checked]).toEqual([
      'me@example.org',
      ' Crash on lock ',
      '\n It froze.\n ',
      true,
    ]);
    expect([f.send.disabled, text(f.send)]).toEqual([false, 'Send message']);
    expect(root.querySelector('[role="status"]')).toBeNull();
  });

  it.each([
    ['a known key shows its text', 'error.support.invalidSubject', 'The subject is required and must be 80 characters or fewer.'],
    ['an unknown key falls back', 'error.support.somethingElse', "Couldn't send your message. Please try again."],
    ['a plain text falls back', 'socket closed', "Couldn't send your message. Please try again."],
  ])('a failed send: %s', async (_name, error, shown) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    native.fail('support_send_message', error);
    const root = await mounted();
    fill(root, { email: 'a@b.c', subject: 'S', message: 'M', consent: true });
    click(form(root).send);
    await flush();
    flushSync();
    expect(text(q(root, '[role="alert"]'))).toBe(shown);
  });

  it('a later send clears the error first; an accepted message empties the form and shows the toast for 2.2 s', async () => {
    vi.useFakeTimers();
    native.hold('support_send_message');
    const root = render(HelpScreen);
    await vi.advanceTimersByTimeAsync(0);
    fill(root, { email: 'a@b.c', subject: 'S', message: 'M', consent: true });
    const f = form(root);
    click(f.send);
    native.open('support_send_message')[0].reject('error.support.sendFailed');
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(root.querySelector('[role="alert"]')).not.toBeNull();
    click(f.send);
    expect(root.querySelector('[role="alert"]')).toBeNull();
    native.open('support_send_message')[0].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    const toast = q(root, '[role="status"]');
    expect([text(toast), toast.getAttribute('aria-live'), toast.querySelector('svg')?.getAttribute('width')]).toEqual([
      'Message sent',
      'polite',
      '14',
    ]);
    expect([f.email.value, f.subject.value, f.message.value, f.consent.checked, f.send.disabled]).toEqual(['', '', '', false, true]);
    await vi.advanceTimersByTimeAsync(2199);
    flushSync();
    expect(root.querySelector('[role="status"]')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    flushSync();
    expect(root.querySelector('[role="status"]')).toBeNull();
  });
});

describe('help screen: version, contact address and footer', () => {
  it.each([
    ['known', () => '0.1.16', 'KELVO · 0.1.16', '0.1.16'],
    [
      'failed',
      () => {
        throw new Error('no version');
      },
      'KELVO',
      '',
    ],
  ])('version %s: footer and the sent appVersion', async (_name, answer, footer, sent) => {
    native.on('shell:app|version', answer).hold('support_send_message');
    const root = await mounted();
    expect(text(q(root, '[data-help-version]'))).toBe(footer);
    fill(root, { email: 'a@b.c', subject: 'S', message: 'M', consent: true });
    click(form(root).send);
    expect(native.of('support_send_message')[0].args.appVersion).toBe(sent);
  });

  it('version still missing when sending: appVersion is sent empty', async () => {
    native.hold('shell:app|version').hold('support_send_message');
    const root = await mounted();
    expect(text(q(root, '[data-help-version]'))).toBe('KELVO');
    fill(root, { email: 'a@b.c', subject: 'S', message: 'M', consent: true });
    click(form(root).send);
    expect(native.of('support_send_message')[0].args.appVersion).toBe('');
  });

  it.each([
    ['fr', true],
    ['en', false],
    ['de', false],
    ['ru', false],
  ])('language %s: conformance line shown = %s', async (lang, shown) => {
    languageStore.setLang(lang);
    const root = await mounted();
    const line = root.querySelector('[data-conformance]');
    expect(line ? text(line) : null).toBe(shown ? 'RGAA : Partiellement conforme' : null);
  });

  it.each([
    ['empty', () => '', null],
    [
      'failed',
      () => {
        throw 'error.x';
      },
      null,
    ],
    ['an address', () => 'support@kelvo.example', 'You can also write to us directly at support@kelvo.example.'],
  ])('contact address %s', async (_name, answer, line) => {
    native.on('support_contact_email', answer);
    const root = await mounted();
    expect(text(root.querySelector('[data-contact-email]'))).toBe(line);
  });
});
