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
import { uiLanguages } from '../../lib/i18n/languages';
import { probeHostOs } from '../../lib/platform/platform';
import { uiStringTables, type UiTable } from '../../locales';
import { en } from '../../locales/en';
import { languageStore } from '../../stores/language.svelte';
import { navStore } from '../../stores/nav.svelte';
import { UpdateStore, updateStore, type UpdateStorage } from '../../stores/update.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { settingsFacade } from '../../stores/settings.svelte';
import { defaultSettings } from '../../lib/model/vault';
import { unlockWith } from '../../testing/entryFixtures';
import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { flush } from '../../testing/fake-native';
import { cleanup, click, press, render } from '../../testing/screen';
import PrivacyScreen from './PrivacyScreen.svelte';

let native: Fake;
const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

/** The topics with placeholders, and the key of each placeholder's inner text. */
const spans: Record<string, Record<string, string>> = {
  'privacy.personal.clipboard.text': { clear: 'privacy.personal.clipboard.linkText' },
  'privacy.cloud.checking.text': { drive: 'privacy.cloud.checking.driveLink', hidden: 'privacy.cloud.checking.hiddenLink' },
  'privacy.cloud.disconnect.text': {
    settings: 'privacy.cloud.disconnect.settingsLink',
    revoke: 'privacy.cloud.disconnect.revokeLink',
  },
  'privacy.know.questions.text': { help: 'privacy.know.questions.helpLink' },
};

/** Every text the page shows, each beside the key it must come from. */
function shown(root: HTMLElement): Array<[string, string | null]> {
  const out: Array<[string, string | null]> = [
    ['privacy.navBack', text(root.querySelector('.nav-back'))],
    ['privacy.title', text(root.querySelector('.nav-title'))],
    ['privacy.title', text(root.querySelector('h1'))],
    ['privacy.lede', text(root.querySelector('.lede'))],
    ['privacy.footer', text(root.querySelector('.footer'))],
  ];
  const sections = [...root.querySelectorAll('[data-section]')];
  for (const section of sections) {
    out.push([section.getAttribute('data-section')!, text(section.previousElementSibling)]);
    for (const topic of section.querySelectorAll('[data-topic]')) {
      const title = topic.getAttribute('data-topic')!;
      out.push([title, text(topic.querySelector('.topic-title'))]);
      out.push([title.replace(/\.title$/, '.text'), text(topic.querySelector('.topic-text'))]);
    }
  }
  return out;
}

/** What the text of `key` must read as in `table`, placeholders filled with their inner texts. */
function expected(table: UiTable, key: string): string {
  const t = table as Record<string, string>;
  let out = t[key];
  for (const [name, inner] of Object.entries(spans[key] ?? {})) out = out.split(`{${name}}`).join(t[inner]);
  return out.replace(/\s+/g, ' ').trim();
}

beforeEach(() => {
  native = new Fake();
  fake.current = native;
  languageStore.setLang('en');
  navStore.go('home', null, { replace: true });
  navStore.go('settings');
  navStore.go('privacy');
});

afterEach(() => {
  cleanup();
  languageStore.setLang('en');
});

describe('privacy page', () => {
  it('shows the five sections and their topics in order, each with a 15-pixel icon', () => {
    const root = render(PrivacyScreen);
    const sections = [...root.querySelectorAll('[data-section]')].map((s) => [
      text(s.previousElementSibling),
      [...s.querySelectorAll('.topic-title')].map(text),
    ]);
    expect(sections).toEqual([
      ['WHERE YOUR DATA LIVES', ['No Kelvo server, no Kelvo account', 'Your vault stays on your device', 'Cloud sync is optional']],
      ['ENCRYPTION', ['Locked on your device', 'Your master password is the key', "Secret notes share the vault's encryption"]],
      ['PERSONAL DATA', ['No tracking, no analytics', 'Clipboard', 'Site icons']],
      [
        'CLOUD SYNC (GOOGLE DRIVE)',
        ['How sync works', 'Locked to its own folder', 'Checking the file is there', 'Disconnecting from Drive'],
      ],
      ['THINGS TO KEEP IN MIND', ['Your cloud provider can see when you save', 'Biometric unlock', 'Questions or concerns']],
    ]);
    expect(root.querySelectorAll('.topic-icon svg[width="15"]').length).toBe(16);
    expect(root.querySelectorAll('[data-section] hr.hairline').length).toBe(16 - 5);
    expect(text(root.querySelector('.footer'))).toBe('LAST UPDATED · 23 JUNE 2026');
    // Nothing inside can take the focus, so the scrolled region itself does.
    const region = root.querySelector('.screen-scroll')!;
    expect([
      region.getAttribute('tabindex'),
      region.getAttribute('role'),
      text(document.getElementById(region.getAttribute('aria-labelledby')!)),
    ]).toEqual(['0', 'region', 'Privacy']);
    // A page reached from the settings, in either layout: no tab bar of its own.
    expect(root.querySelector('.tab-wrap')).toBeNull();
  });

  it('a language switch while the page is open changes every text to that language', () => {
    const root = render(PrivacyScreen);
    for (const { code } of uiLanguages) {
      languageStore.setLang(code);
      flushSync();
      const table = uiStringTables[code]!;
      const got = shown(root);
      expect(got.length).toBe(5 + 5 + 16 * 2);
      expect(got.map(([, t]) => t)).toEqual(got.map(([key]) => expected(table, key)));
    }
  });

  it('the muted spans hold the inner texts of the current language, as plain text', () => {
    const root = render(PrivacyScreen);
    for (const lang of ['en', 'de', 'ru']) {
      languageStore.setLang(lang);
      flushSync();
      const t = uiStringTables[lang as 'en'] as Record<string, string>;
      for (const [key, inner] of Object.entries(spans)) {
        const p = root.querySelector(`[data-topic="${key.replace(/\.text$/, '.title')}"] .topic-text`)!;
        expect([...p.querySelectorAll('*')].map((el) => `${el.tagName}.${el.className}`)).toEqual(
          Object.keys(inner).map(() => 'SPAN.muted'),
        );
        // In the order the text places them.
        const order = Object.keys(inner).sort((a, b) => t[key].indexOf(`{${a}}`) - t[key].indexOf(`{${b}}`));
        expect([...p.querySelectorAll('.muted')].map(text)).toEqual(order.map((name) => t[inner[name]]));
      }
    }
  });

  it('a table text holding markup characters shows as text', () => {
    const table = en as Record<string, string>;
    const saved = [table['privacy.know.questions.text'], table['privacy.know.questions.helpLink']];
    try {
      table['privacy.know.questions.text'] = 'Ask <b>us</b> in {help} & wait';
      table['privacy.know.questions.helpLink'] = '<a href="https://x.example">Help</a>';
      const root = render(PrivacyScreen);
      const p = root.querySelector('[data-topic="privacy.know.questions.title"] .topic-text')!;
      expect(text(p)).toBe('Ask <b>us</b> in <a href="https://x.example">Help</a> & wait');
      expect([...p.querySelectorAll('*')].map((el) => el.tagName)).toEqual(['SPAN']);
    } finally {
      [table['privacy.know.questions.text'], table['privacy.know.questions.helpLink']] = saved;
    }
  });

  it('back returns to the settings', async () => {
    const root = render(PrivacyScreen);
    click(root.querySelector('.nav-back'));
    await flush();
    expect(navStore.screen).toBe('settings');
  });

  it('Escape returns to the settings, unless a dialog or an earlier handler takes it', async () => {
    const root = render(PrivacyScreen);
    const dialog = document.body.appendChild(document.createElement('dialog'));
    dialog.setAttribute('open', '');
    press(dialog, 'Escape');
    dialog.remove();
    const taken = (e: KeyboardEvent) => e.preventDefault();
    document.addEventListener('keydown', taken, { once: true });
    press(root.querySelector('.screen-scroll'), 'Escape');
    await flush();
    expect(navStore.screen).toBe('privacy');
    press(root.querySelector('.screen-scroll'), 'Escape');
    await flush();
    expect(navStore.screen).toBe('settings');
  });
});

describe('privacy page: each network use says when it happens and its default', () => {
  const tracking = en['privacy.personal.tracking.text'];
  const onOff = (on: boolean) => (on ? 'on' : 'off');

  it.each([
    ['site icons', 'settings.fetchFavicons.label', () => defaultSettings().fetchFavicons],
    ['breach checks', 'settings.checkBreaches.label', () => defaultSettings().checkBreaches],
  ] as const)('%s: only with its setting on, and the default that new vaults really have', (_use, label, byDefault) => {
    const statement = `when “${en[label]}” is on (${onOff(byDefault())} by default)`;
    expect(tracking).toContain(statement);
  });

  it('site icons: the topic itself names the switch and its default', () => {
    expect(en['privacy.personal.icons.text']).toContain(
      `Only when “${en['settings.fetchFavicons.label']}” is on (${onOff(defaultSettings().fetchFavicons)} by default)`,
    );
  });

  it('breach checks: after unlocking and when a password changes, as the vault store runs them', () => {
    expect(tracking).toContain('after you unlock and when a password is added or changed');
  });

  it('Google Drive: only once an account is connected', () => {
    expect(tracking).toContain('Google Drive sync, once you connect a Google account (none at first)');
    expect(en['privacy.where.cloud.text']).toContain('Sync stays off until you connect a Google account');
  });

  it('the contact form: only what the user sends, and this build sends nothing', () => {
    expect(tracking).toContain(`when you send the contact form in ${en['settings.help.label']}; in this version it sends nothing`);
  });

  it('the update check: supported on this platform, once per program start and on request, whatever the warning switch', async () => {
    native.on('host_os', () => 'linux');
    await probeHostOs();
    expect(updateStore.supported).toBe(true);
    expect(tracking).not.toMatch(/Apple|App Store/);

    await unlockWith(native, []);
    settingsFacade.warnUpdates = false;
    expect(vaultStore.settings.warnUpdates).toBe(false);

    const items = new Map<string, string>();
    const session: UpdateStorage = { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) };
    const check = vi.fn(async () => null);
    const first = new UpdateStore({ check, storage: session, supported: () => updateStore.supported });
    first.checkOnLaunch();
    first.checkOnLaunch();
    // The page after a lock: the same program start, so no second check.
    new UpdateStore({ check, storage: session, supported: () => updateStore.supported }).checkOnLaunch();
    expect(check).toHaveBeenCalledTimes(1);
    await flush();
    await first.check();
    expect(check).toHaveBeenCalledTimes(2);

    expect(tracking).toContain(`an update check, once each time Kelvo starts and when you tap “${en['update.settings.check']}”`);
    expect(tracking).toContain(`That check runs whatever “${en['update.settings.warn.label']}” says: the switch only hides the banner.`);
  });

  it.each(uiLanguages.map((l) => l.code))('%s: the texts name the real switches and no Apple-only check', (code) => {
    const t = uiStringTables[code] as Record<string, string>;
    const own = t['privacy.personal.tracking.text'];
    for (const label of [
      'settings.fetchFavicons.label',
      'settings.checkBreaches.label',
      'update.settings.check',
      'update.settings.warn.label',
      'settings.help.label',
    ]) {
      expect(own, label).toContain(t[label]);
    }
    expect(t['privacy.personal.icons.text']).toContain(t['settings.fetchFavicons.label']);
    expect(own).not.toMatch(/Apple|App Store/);
  });
});
