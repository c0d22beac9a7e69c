import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('./lib/platform/ipc', () => import('./testing/ipcMock'));
import { ipcFake as fake } from './testing/ipcMock';
// The layout follows the window's media queries; tests resize the window.
vi.mock('./stores/viewport.svelte', async (original) => {
  const real = await original<typeof import('./stores/viewport.svelte')>();
  const { FakeMedia } = await import('./testing/fake-media');
  const media = new FakeMedia({ width: 800, height: 650 });
  return { ...real, media, viewportStore: new real.ViewportStore({ matchMedia: media.matchMedia }) };
});

import { FakeInvoke as Fake } from './testing/fake-invoke';
import { button, cleanup, click, render, type } from './testing/screen';
import { navStore, type Screen } from './stores/nav.svelte';
import { vaultStore } from './stores/vault.svelte';
import { newVaultPayload } from './lib/model/vault';
import { updateStore } from './stores/update.svelte';
import * as viewport from './stores/viewport.svelte';
import type { FakeMedia } from './testing/fake-media';
import type { Entry } from './lib/model/records';
import './app/nativeHooks';
import AppRoot from './AppRoot.svelte';
import { screenChunk } from './app/screenChunk.svelte';
import { strengthReady } from './lib/strength/strength';

let native: Fake;
const media = (viewport as unknown as { media: FakeMedia }).media;
const narrow = () => media.set({ width: 800, height: 650 });
const wide = () => media.set({ width: 1200, height: 800 });

// The screens behind the start screens are in place, as they are soon after start,
// and so is the strength estimator the editor loads on first use. Cold, each is
// transformed module by module: seconds on a busy machine.
beforeAll(() => Promise.all([screenChunk.load(), strengthReady()]), 30_000);

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  native.on('vault_exists', () => true).on('biometric_enrolled', () => false);
  navStore.go('splash', null, { replace: true });
  narrow();
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function mountRoot() {
  const root = render(AppRoot);
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
  return root;
}

const gate = (root: HTMLElement) => root.querySelector<HTMLDialogElement>('dialog[role="alertdialog"]');

describe('AppRoot screens', () => {
  it.each<[Screen, string]>([
    ['splash', '.screen.splash'],
    ['onboarding', '.screen.onboarding'],
    ['login', '.screen.login'],
    ['home', '.screen.home'],
    ['list', '.screen.entry-list'],
    ['notes', '.screen.notes-list'],
    ['settings', '.screen.settings-screen'],
    ['audit', '.screen.audit-screen'],
    ['categories', '.screen.categories-screen'],
    ['accessibility', '.screen.accessibility-screen'],
    ['sync', '.screen.sync-screen'],
    ['new-note', '.screen.note-editor'],
  ])('%s shows %s', async (screen, selector) => {
    native.hold('vault_exists');
    navStore.go(screen, null, { replace: true });
    const root = await mountRoot();
    expect(root.querySelectorAll('.screen')).toHaveLength(1);
    expect(root.querySelector(selector)).not.toBeNull();
    expect(root.querySelector('.desktop-shell, .ds-center-host')).toBeNull();
  });

  it('the splash hands over to the login screen after 700 ms', async () => {
    const root = await mountRoot();
    await vi.advanceTimersByTimeAsync(700);
    flushSync();
    expect(root.querySelector('.screen.login')).not.toBeNull();
    expect(root.querySelector('.screen.splash')).toBeNull();
  });
});

const base: Omit<Entry, 'id' | 'name'> = {
  user: '',
  url: '',
  color: 'fc-teal',
  strength: 'good',
  used: 1,
  fav: false,
  cat: null,
  password: 'pw',
  email: '',
  phone: '',
  notes: '',
  securityQuestions: [],
  customFields: [],
};
const mail: Entry = { ...base, id: 'm1', name: 'Mail' };
const bank: Entry = { ...base, id: 'b1', name: 'Bank' };

async function unlocked() {
  const payload = newVaultPayload();
  payload.entries = [mail, bank];
  payload.settings.fetchFavicons = false;
  native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
  await vaultStore.unlock('pw');
  navStore.go('home', null, { replace: true });
}

const nameField = (root: HTMLElement) => root.querySelector<HTMLInputElement>('.screen.entry-editor input[placeholder="e.g. Google"]');
const shownEl = (el: Element | null) =>
  el !== null && (el.closest('.keep-alive') as HTMLElement | null)?.classList.contains('hidden') !== true;

async function settle() {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

describe('AppRoot entries', () => {
  it('detail shows the entry of navStore.item, and nothing without one', async () => {
    await unlocked();
    navStore.go('detail', null, { replace: true });
    const root = await mountRoot();
    expect(root.querySelector('.screen')).toBeNull();
    navStore.go('detail', mail);
    await settle();
    expect(root.querySelector('.screen.entry-detail .detail-name')!.textContent).toBe('Mail');
    navStore.go('detail', bank);
    await settle();
    expect(root.querySelector('.screen.entry-detail .detail-name')!.textContent).toBe('Bank');
  });

  it('each screen change starts the new screen at its top, the list keeps its place on Back', async () => {
    await unlocked();
    navStore.go('settings', null, { replace: true });
    await mountRoot();
    const page = document.scrollingElement as HTMLElement;
    const steps: Array<[() => unknown, number]> = [
      [() => navStore.go('help'), 0],
      [() => navStore.go('detail', mail), 0],
      [() => navStore.go('edit', mail), 0],
      [() => navStore.go('detail', mail, { replace: true }), 0],
      [() => navStore.go('list'), 0],
      [() => navStore.go('detail', bank), 0],
      [() => navStore.back(), 850],
    ];
    for (const [step, top] of steps) {
      page.scrollTop = 850;
      step();
      await settle();
      expect(page.scrollTop).toBe(top);
    }
    expect(navStore.screen).toBe('list');
  });

  it.each([false, true])('the form keeps what was typed under the generator (shell layout %s)', async (shell) => {
    if (shell) wide();
    await unlocked();
    navStore.go('new');
    const root = await mountRoot();
    type(nameField(root), 'Typed before');
    click(root.querySelector('.screen.entry-editor button.generate'));
    await settle();
    expect(navStore.screen).toBe('gen');
    const gen = root.querySelector('.screen.gen-screen');
    expect(gen).not.toBeNull();
    // In the shell layout the generator opened from a form sits in the modal box.
    expect(gen!.parentElement!.classList.contains('ds-modal')).toBe(shell);
    expect(root.querySelector('.ds-modal-backdrop') !== null).toBe(shell);
    // Full screen the form is hidden under the generator; in the frame it stays in its column under the modal.
    expect(shownEl(root.querySelector('.screen.entry-editor'))).toBe(shell);
    expect(root.querySelector('.ds-form-col .screen.entry-editor') !== null).toBe(shell);

    click(button(root, 'Use'));
    await settle();
    expect(navStore.screen).toBe('new');
    expect(root.querySelector('.screen.gen-screen')).toBeNull();
    expect(shownEl(root.querySelector('.screen.entry-editor'))).toBe(true);
    expect(nameField(root)!.value).toBe('Typed before');
    expect(root.querySelector<HTMLInputElement>('#entry-password')!.value).not.toBe('');
  });

  it('the generator opened from login is full screen in the shell layout too, over the kept login', async () => {
    wide();
    native.hold('vault_exists');
    navStore.go('login', null, { replace: true });
    const root = await mountRoot();
    navStore.openGenerator(null);
    await settle();
    expect(root.querySelector('.ds-modal-backdrop')).toBeNull();
    expect(root.querySelector('.screen.gen-screen')).not.toBeNull();
    expect(shownEl(root.querySelector('.screen.login'))).toBe(false);
    expect(root.querySelector('.screen.login')).not.toBeNull();
  });

  it('one editor per edited entry', async () => {
    await unlocked();
    navStore.go('edit', mail);
    const root = await mountRoot();
    expect(nameField(root)!.value).toBe('Mail');
    navStore.go('edit', bank);
    await settle();
    expect(root.querySelectorAll('.screen.entry-editor')).toHaveLength(1);
    expect(nameField(root)!.value).toBe('Bank');
  });

  it.each([
    // answer pressed → the window may close
    ['Keep editing', false],
    ['Discard', true],
  ])('closing the window with a changed form asks; "%s" → may close %s', async (pressed, mayClose) => {
    await unlocked();
    navStore.go('edit', mail);
    const root = await mountRoot();
    native.hold('shell:dialog|message');
    // Unchanged: no question.
    expect(await window.__KELVO_MAY_CLOSE__!()).toBe(true);
    expect(native.of('shell:dialog|message')).toHaveLength(0);

    type(nameField(root), 'Changed');
    const answer = window.__KELVO_MAY_CLOSE__!();
    // A second request while the question is open asks nothing more.
    const again = window.__KELVO_MAY_CLOSE__!();
    await settle();
    expect(native.of('shell:dialog|message').map((c) => c.args)).toEqual([
      {
        message: 'Discard unsaved changes?',
        title: 'Unsaved changes',
        kind: 'warning',
        buttons: { ok: 'Discard', cancel: 'Keep editing' },
      },
    ]);
    native.of('shell:dialog|message')[0].resolve(pressed);
    expect([await answer, await again]).toEqual([mayClose, mayClose]);
    expect(navStore.screen).toBe('edit');
    expect(nameField(root)!.value).toBe('Changed');
    expect(vaultStore.find('m1')!.name).toBe('Mail');
  });
});

describe('AppRoot closing over the generator', () => {
  it('a changed form under the generator comes back and asks before the window closes', async () => {
    await unlocked();
    navStore.go('new');
    const root = await mountRoot();
    type(nameField(root), 'Typed before');
    click(root.querySelector('.screen.entry-editor button.generate'));
    await settle();
    native.hold('shell:dialog|message');
    const answer = window.__KELVO_MAY_CLOSE__!();
    await settle();
    expect(navStore.screen).toBe('new');
    expect(shownEl(root.querySelector('.screen.entry-editor'))).toBe(true);
    expect(native.of('shell:dialog|message').map((c) => c.args.title)).toEqual(['Unsaved changes']);
    native.of('shell:dialog|message')[0].resolve('Keep editing');
    expect(await answer).toBe(false);
    expect(nameField(root)!.value).toBe('Typed before');
  });
});

describe('AppRoot update check', () => {
  it('starts the update check on mount beside the instance-lock question, waiting for neither', async () => {
    native.hold('instance_lock_acquired');
    const launch = vi.spyOn(updateStore, 'checkOnLaunch');
    await mountRoot();
    expect(launch).toHaveBeenCalledTimes(1);
    expect(native.open('instance_lock_acquired')).toHaveLength(1);
  });
});

describe('AppRoot instance-lock gate', () => {
  it.each([
    // answer of instance_lock_acquired → gate shown, console line
    [true, false, null],
    [false, true, null],
    ['error:boom', false, 'instance_lock_acquired failed:'],
  ])('answer %s → gate %s', async (answer, shown, line) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    if (typeof answer === 'string') native.fail('instance_lock_acquired', answer.slice(6));
    else native.on('instance_lock_acquired', () => answer);
    const root = await mountRoot();
    expect(gate(root) !== null).toBe(shown);
    if (shown) expect(gate(root)!.textContent).toContain('Kelvo is already open');
    expect(error.mock.calls.map((c) => c[0])).toEqual(line ? [line] : []);
  });

  it('says what is wrong when the lock cannot be taken for another reason, and Retry tries again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const cause = 'Read-only file system (/home/a/.local/share/kelvo/vault.kelvo.lock)';
    native.fail('instance_lock_acquired', `error.instanceLock.unavailable|err=${cause}`);
    const root = await mountRoot();
    const dialog = gate(root)!;
    expect(dialog).not.toBeNull();
    expect(dialog.querySelector('h2')!.textContent).toBe("Kelvo can't open its data folder");
    expect(dialog.textContent).not.toContain('Kelvo is already open');
    expect(dialog.querySelector('p')!.textContent).toContain(`: ${cause}. Make sure the folder exists`);

    // Mended but now held by another copy: the already-open text; then free.
    native.on('instance_lock_acquired', () => false);
    click(button(dialog, 'Retry'));
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(gate(root)!.querySelector('h2')!.textContent).toBe('Kelvo is already open');
    native.on('instance_lock_acquired', () => true);
    click(button(gate(root)!, 'Retry'));
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(gate(root)).toBeNull();
  });

  it('stays open on Escape and backdrop clicks, and Retry hides it once the lock is free', async () => {
    native.on('instance_lock_acquired', () => false);
    const root = await mountRoot();
    const dialog = gate(root)!;
    dialog.dispatchEvent(new Event('cancel', { cancelable: true }));
    click(dialog);
    flushSync();
    expect(gate(root)).not.toBeNull();

    native.hold('instance_lock_acquired');
    click(button(dialog, 'Retry'));
    expect(button(dialog, 'Checking…').disabled).toBe(true);
    // A second press while checking asks nothing more.
    click(button(dialog, 'Checking…'));
    expect(native.open('instance_lock_acquired')).toHaveLength(1);
    native.open('instance_lock_acquired')[0].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(gate(root)).toBeNull();
    expect(native.of('instance_lock_acquired')).toHaveLength(2);
  });

  it('the splash routing still runs behind the gate', async () => {
    native.on('instance_lock_acquired', () => false);
    const root = await mountRoot();
    await vi.advanceTimersByTimeAsync(700);
    flushSync();
    expect(navStore.screen).toBe('login');
    expect(gate(root)).not.toBeNull();
  });
});

describe('AppRoot in the shell layout', () => {
  it.each<Screen>(['home', 'list', 'settings', 'audit', 'notes', 'new', 'new-note'])('%s shows the desktop frame', async (screen) => {
    wide();
    await unlocked();
    navStore.go(screen);
    const root = await mountRoot();
    expect(root.querySelectorAll('.desktop-shell')).toHaveLength(1);
    // Only the entry form is a screen inside the frame.
    expect([...root.querySelectorAll('.screen')].map((el) => el.className.split(' ')[1])).toEqual(screen === 'new' ? ['entry-editor'] : []);
    expect(document.body.querySelector('.ds-center-host')).toBeNull();
  });

  it.each<[Screen, string]>([
    ['categories', '.screen.categories-screen'],
    ['accessibility', '.screen.accessibility-screen'],
    ['sync', '.screen.sync-screen'],
  ])('%s sits in the 560 px centred card', async (screen, selector) => {
    wide();
    await unlocked();
    navStore.go(screen);
    const root = await mountRoot();
    const card = root.querySelector<HTMLElement>('.ds-center-host > .ds-center-card')!;
    expect(card.style.maxWidth).toBe('560px');
    expect(card.querySelector(selector)).not.toBeNull();
    expect(root.querySelector('.desktop-shell')).toBeNull();
  });

  it.each([false, true])('merge shows the wizard for the pending merge (shell layout %s), in the 560 px card when wide', async (shell) => {
    if (shell) wide();
    await unlocked();
    const remotePayload = newVaultPayload();
    remotePayload.entries = [mail, { ...bank, id: 'b2', name: 'Bank on Drive' }];
    vaultStore.setPendingMerge({ remotePayload, origin: 'drift' });
    navStore.go('merge');
    const root = await mountRoot();
    const wizard = root.querySelector('.screen.merge-screen');
    expect(wizard?.getAttribute('data-step')).toBe('added');
    const card = root.querySelector<HTMLElement>('.ds-center-host > .ds-center-card');
    expect(card !== null).toBe(shell);
    if (card) expect(card.style.maxWidth).toBe('560px');
    expect(card?.contains(wizard) ?? false).toBe(shell);
    expect(root.querySelector('.desktop-shell')).toBeNull();
    vaultStore.clearPendingMerge();
    await settle();
    expect(navStore.screen).toBe('sync');
  });

  it('the merge wizard keeps its decisions when the window widens into the card', async () => {
    await unlocked();
    const remotePayload = newVaultPayload();
    remotePayload.entries = [mail, bank, { ...bank, id: 'b2', name: 'Bank on Drive' }];
    vaultStore.setPendingMerge({ remotePayload, origin: 'drift' });
    navStore.go('merge');
    const root = await mountRoot();
    const row = () => root.querySelector('.merge-screen [data-key="remote:0:b2"]')!;
    click(row());
    expect(row().getAttribute('aria-pressed')).toBe('false');
    wide();
    await settle();
    expect(root.querySelector('.ds-center-card .merge-screen')).not.toBeNull();
    expect(row().getAttribute('aria-pressed')).toBe('false');
    vaultStore.clearPendingMerge();
    await settle();
  });

  it('the note editor is one per edited note, outside the frame when narrow', async () => {
    await unlocked();
    navStore.go('new-note');
    const root = await mountRoot();
    const first = root.querySelector('.screen.note-editor');
    expect(first).not.toBeNull();
    navStore.go('edit-note', { id: 'n1' });
    await settle();
    expect(root.querySelector('.screen.note-editor')).not.toBe(first);
    navStore.go('note-detail', { id: 'n1' });
    await settle();
    expect(root.querySelector('.screen.note-editor')).toBeNull();
  });

  it('narrowing shows the same entry full screen; widened again it is still selected', async () => {
    wide();
    await unlocked();
    navStore.go('detail', mail);
    const root = await mountRoot();
    expect(root.querySelector<HTMLElement>('.desktop-shell main')!.dataset.pane).toBe('entry-detail');
    narrow();
    await settle();
    expect(root.querySelector('.desktop-shell')).toBeNull();
    expect(root.querySelector('.screen.entry-detail .detail-name')!.textContent).toBe('Mail');
    wide();
    await settle();
    expect(root.querySelector<HTMLElement>('.desktop-shell main')!.dataset.pane).toBe('entry-detail');
    expect([navStore.screen, navStore.item]).toEqual(['detail', mail]);
  });

  it('an entry deleted in the frame leaves no empty detail screen once narrowed', async () => {
    wide();
    await unlocked();
    navStore.go('detail', mail);
    const root = await mountRoot();
    vaultStore.remove('m1');
    await settle();
    narrow();
    await settle();
    expect(navStore.screen).toBe('home');
    expect(root.querySelector('.screen.home')).not.toBeNull();
  });
});

describe('AppRoot crossing 1024 px with the entry form open', () => {
  const formField = (root: HTMLElement) => nameField(root)!;
  const inColumn = (root: HTMLElement) => formField(root).closest('.ds-form-col') !== null;

  it.each<[string, () => void, () => void, boolean]>([
    ['frame → full screen → frame (edit)', wide, narrow, true],
    ['full screen → frame → full screen (new)', narrow, wide, false],
  ])('%s keeps what was typed and its starting values', async (_, first, second, startsInFrame) => {
    first();
    await unlocked();
    if (startsInFrame) navStore.go('edit', mail);
    else navStore.go('new');
    const root = await mountRoot();
    expect(inColumn(root)).toBe(startsInFrame);
    type(formField(root), 'Typed');

    second();
    await settle();
    expect(inColumn(root)).toBe(!startsInFrame);
    expect(formField(root).value).toBe('Typed');
    first();
    await settle();
    expect(inColumn(root)).toBe(startsInFrame);
    expect(formField(root).value).toBe('Typed');
    await vi.advanceTimersByTimeAsync(10);

    // The discard test still compares with the values the form opened with.
    type(formField(root), startsInFrame ? 'Mail' : '');
    second();
    await settle();
    native.hold('shell:dialog|message');
    expect(await navStore.back()).toBe(true);
    expect(native.of('shell:dialog|message')).toHaveLength(0);
  });

  it('a changed form asks before leaving after the switch', async () => {
    wide();
    await unlocked();
    navStore.go('edit', mail);
    const root = await mountRoot();
    type(formField(root), 'Changed');
    narrow();
    await settle();
    native.hold('shell:dialog|message');
    const leaving = navStore.back();
    await settle();
    expect(native.of('shell:dialog|message')).toHaveLength(1);
    native.of('shell:dialog|message')[0].resolve('Keep editing');
    expect(await leaving).toBe(false);
    expect(formField(root).value).toBe('Changed');
  });

  it('the values are dropped once the form is left: the next new entry starts empty', async () => {
    wide();
    await unlocked();
    navStore.go('new');
    const root = await mountRoot();
    type(formField(root), 'Typed');
    native.on('shell:dialog|message', () => 'Discard');
    expect(await navStore.back()).toBe(true);
    await settle();
    navStore.go('new');
    await settle();
    expect(formField(root).value).toBe('');
  });

  it('with the generator open over the form, the switch keeps the form under it', async () => {
    wide();
    await unlocked();
    navStore.go('new');
    const root = await mountRoot();
    type(formField(root), 'Typed before');
    click(root.querySelector('.screen.entry-editor button.generate'));
    await settle();
    narrow();
    await settle();
    expect(shownEl(root.querySelector('.screen.entry-editor'))).toBe(false);
    click(button(root, 'Use'));
    await settle();
    expect(navStore.screen).toBe('new');
    expect(formField(root).value).toBe('Typed before');
    expect(root.querySelector<HTMLInputElement>('#entry-password')!.value).not.toBe('');
  });
});
