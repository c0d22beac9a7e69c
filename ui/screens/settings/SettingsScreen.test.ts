// Both settings layouts: the full screen and the desktop frame's pane show the
// same rows, switches, lock and delete.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeInvoke } from '../../testing/fake-invoke';
import type { AppUpdate } from '../../stores/update.svelte';

const fake = vi.hoisted(() => ({ current: null as FakeInvoke | null }));
const lockCalls = vi.hoisted(() => ({ next: null as null | (() => Promise<boolean>), count: 0 }));
const updates = vi.hoisted(() => ({
  check: null as null | (() => Promise<AppUpdate | null>),
  open: null as null | ((url: string) => Promise<void>),
}));
const bio = vi.hoisted(() => ({ available: false, enrolled: false, enrollFails: null as unknown, held: null as null | (() => void) }));
vi.mock('../../lib/platform/biometric', () => ({
  biometricAvailable: async () => bio.available,
  biometricEnrollment: async () => ({ kind: bio.enrolled ? 'enrolled' : 'notEnrolled' }),
  biometricEnroll: async () => {
    if (bio.held) await new Promise<void>((resolve) => (bio.held = resolve));
    if (bio.enrollFails !== null) throw bio.enrollFails;
    bio.enrolled = true;
  },
  biometricDisable: async () => {
    bio.enrolled = false;
  },
}));
vi.mock('../../lib/platform/ipc', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.current!.invoke(cmd, args),
  listen: (event: string, h: never) => (fake.current ? fake.current.listen(event, h) : Promise.resolve(async () => {})),
}));
vi.mock('../../stores/nav.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/nav.svelte')>();
  return { ...real, navStore: new real.NavStore(null) };
});
vi.mock('../../stores/lock', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/lock')>();
  return {
    ...real,
    lockVaultNow: () => {
      lockCalls.count++;
      return lockCalls.next ? lockCalls.next() : Promise.resolve(true);
    },
  };
});
vi.mock('../../stores/update.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/update.svelte')>();
  return {
    ...real,
    updateStore: new real.UpdateStore({
      supported: () => true,
      storage: null,
      check: () => (updates.check ? updates.check() : Promise.resolve(null)),
      open: (url) => (updates.open ? updates.open(url) : Promise.resolve()),
    }),
  };
});

import { flushSync, type Component } from 'svelte';
import SettingsPane from '../../desktop/SettingsPane.svelte';
import { configureClipboard, copyToClipboard, resetClipboardForTests } from '../../lib/platform/clipboard';
import type { Entry } from '../../lib/model/records';
import { useStrengthLoader, type Estimator } from '../../lib/strength/strength';
import { FakeClipboard } from '../../testing/fake-clipboard';
import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { makeEntry } from '../../testing/entryFixtures';
import { cleanup, click, press, render } from '../../testing/screen';
import { autoLockWatcher } from '../../stores/autoLock.svelte';
import { biometricPreference } from '../../stores/biometric.svelte';
import { navStore } from '../../stores/nav.svelte';
import { themeStore } from '../../stores/theme.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { settingsFacade } from '../../stores/settings.svelte';
import { newVaultPayload, type VaultSettings } from '../../lib/model/vault';
import SettingsScreen from './SettingsScreen.svelte';

let native: Fake;
let board: FakeClipboard;
let restoreLoader: () => void;
const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const row = (root: ParentNode, key: string) => root.querySelector<HTMLElement>(`[data-settings-row="${key}"]`)!;
const sub = (root: ParentNode, key: string) => text(row(root, key).querySelector('.srow-sub, .sub'));
const toggle = (root: ParentNode, key: string) => row(root, key).querySelector<HTMLElement>('[role="switch"]')!;
const action = (root: ParentNode, key: string) => root.querySelector<HTMLButtonElement>(`[data-settings-action="${key}"]`)!;

// Scores the whole text as one brute-force stretch: the score follows from alphabet and length.
const STRONG = 'Zq8!vR2#pL';
const WEAK = 'abcdefgh';

const settle = async () => {
  for (let i = 0; i < 10; i++) {
    await vi.advanceTimersByTimeAsync(20);
    flushSync();
  }
};

async function open(
  entries: Entry[] = [],
  settings: Partial<VaultSettings> = {},
  masterPasswordChangedAt: number | null = null,
): Promise<void> {
  const payload = newVaultPayload();
  payload.entries = entries;
  payload.settings = {
    ...payload.settings,
    checkBreaches: false,
    categories: [
      { id: 'c1', label: 'Work', color: 'cat-red' },
      { id: 'c2', label: 'Home', color: 'cat-blue' },
    ],
    ...settings,
  };
  payload.masterPasswordChangedAt = masterPasswordChangedAt;
  native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
  native.on('biometric_enrolled', () => false);
  native.on('biometric_available', () => false);
  native.on('shell:app|version', () => '0.1.16');
  await vaultStore.unlock('master');
  await vi.advanceTimersByTimeAsync(0);
  navStore.go('home', null, { replace: true });
  navStore.go('settings');
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 5, 12, 0));
  native = new Fake();
  fake.current = native;
  lockCalls.next = null;
  lockCalls.count = 0;
  updates.check = null;
  updates.open = null;
  Object.assign(bio, { available: false, enrolled: false, enrollFails: null, held: null });
  board = new FakeClipboard();
  resetClipboardForTests();
  configureClipboard({ clipboard: () => board, clearClipboard: () => vaultStore.unlocked && settingsFacade.clearClipboard });
  const estimator: Estimator = {
    check: (password) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] }),
  };
  restoreLoader = useStrengthLoader({ build: () => Promise.resolve(estimator) });
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  flushSync();
  restoreLoader();
  resetClipboardForTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const layouts: [string, Component<{ onOpenAudit: () => void }> | Component][] = [
  ['full screen', SettingsScreen],
  ['desktop pane', SettingsPane],
];
async function mount(c: (typeof layouts)[number][1], onOpenAudit: () => void = () => {}): Promise<HTMLElement> {
  const root = render(c as Component<{ onOpenAudit: () => void }>, { onOpenAudit });
  await settle();
  return root;
}

describe.each(layouts)('settings (%s)', (name, component) => {
  const pane = name === 'desktop pane';

  it('shows the four sections and their rows in order', async () => {
    await open([], {}, null);
    const root = await mount(component);
    expect(text(root.querySelector('h1'))).toBe('Settings');
    const sections = [...root.querySelectorAll('[data-settings-section]')].map((s) => [
      s.getAttribute('data-settings-section'),
      text(s.querySelector('h2')),
      [...s.querySelectorAll('[data-settings-row], .lp-row')].map((r) => r.getAttribute('data-settings-row') ?? 'language'),
    ]);
    expect(sections).toEqual([
      ['security', 'SECURITY', ['bio', 'autoLock', 'clipboard', 'checkBreaches', 'fetchFavicons', 'master']],
      ['vault', pane ? 'Tools' : 'VAULT', ['audit', 'sync', 'import', 'export']],
      ['preferences', 'PREFERENCES', ['language', 'theme', 'categories', 'accessibility']],
      ['about', 'ABOUT', ['help', 'privacy', 'website', 'update', 'warnUpdates', 'about']],
    ]);
    expect(
      ['autoLock', 'clipboard', 'master', 'sync', 'import', 'export', 'theme', 'categories', 'website', 'update', 'about'].map((k) =>
        text(row(root, k)),
      ),
    ).toEqual([
      'Auto-lock After 5 minutes idle',
      'Clear clipboard 30 seconds after copy',
      'Change master password Last change not tracked yet',
      'Sync & backup Google Drive · manage cloud sync',
      'Import a vault Merge entries from another .kelvo file into this vault.',
      'Export your data Save a copy of your vault as an encrypted file or as a PDF.',
      'Appearance System',
      'Manage categories 2 categories',
      'Website site.example.test',
      'Check for updates See if a new version is available',
      'K Kelvo Version 0.1.16',
    ]);
    expect([...row(root, 'import').querySelectorAll('code')].map((c) => c.textContent)).toEqual(['.kelvo']);
    expect(action(root, 'lock').textContent).toContain('Lock vault');
    expect(action(root, 'delete').textContent).toContain('Delete vault');
    expect(root.querySelector('dialog')).toBeNull();
  });

  it('on this platform the biometric row is greyed, unavailable, and its switch does nothing', async () => {
    await open();
    const root = await mount(component);
    expect(sub(root, 'bio')).toBe('Not available on this device');
    expect(row(root, 'bio').querySelector('.greyed')).not.toBeNull();
    const sw = toggle(root, 'bio');
    expect([sw.getAttribute('aria-checked'), sw.getAttribute('aria-disabled')]).toEqual(['false', 'true']);
    click(sw);
    press(sw, ' ');
    expect([sw.getAttribute('aria-checked'), biometricPreference.isSet]).toEqual(['false', false]);
    expect(native.of('biometric_enroll')).toHaveLength(0);
  });

  it('where biometrics exist: the intent follows the enrolment, the switch enrols, a failure shows', async () => {
    Object.assign(bio, { available: true, enrolled: false });
    biometricPreference.setIntended(true);
    await open();
    const root = await mount(component);
    expect([biometricPreference.intended, sub(root, 'bio'), row(root, 'bio').querySelector('.greyed')]).toEqual([
      false,
      'Unlock with your fingerprint or face',
      null,
    ]);
    bio.held = () => {};
    click(toggle(root, 'bio'));
    await Promise.resolve();
    flushSync();
    expect([sub(root, 'bio'), toggle(root, 'bio').getAttribute('aria-disabled')]).toEqual(['Enabling…', 'true']);
    bio.held();
    bio.held = null;
    await settle();
    expect([toggle(root, 'bio').getAttribute('aria-checked'), biometricPreference.intended]).toEqual(['true', true]);
    click(toggle(root, 'bio'));
    await settle();
    expect([toggle(root, 'bio').getAttribute('aria-checked'), bio.enrolled]).toEqual(['false', false]);

    for (const [failure, shown] of [
      ['error.biometric.unsupported', "Biometric unlock isn't supported on this platform."],
      [new Error('sensor busy'), "Couldn't update biometric unlock. Please try again."],
    ] as const) {
      bio.enrollFails = failure;
      click(toggle(root, 'bio'));
      await settle();
      expect([sub(root, 'bio'), toggle(root, 'bio').getAttribute('aria-checked'), biometricPreference.intended]).toEqual([
        shown,
        'false',
        false,
      ]);
    }
    biometricPreference.clear();
  });

  it.each([
    ['autoLock', 'click', 'Off'],
    ['fetchFavicons', 'Enter', null],
    ['warnUpdates', 'Space', null],
  ] as const)('the %s switch toggles by %s, and the row never sees it', async (key, how, offSub) => {
    await open([], { fetchFavicons: false });
    const root = await mount(component);
    const sw = toggle(root, key);
    const before = vaultStore.settings[key];
    const seen = vi.fn();
    row(root, key).addEventListener('click', seen);
    row(root, key).addEventListener('keydown', seen);
    if (how === 'click') click(sw);
    else {
      const e = new KeyboardEvent('keydown', { key: how === 'Space' ? ' ' : how, bubbles: true, cancelable: true });
      sw.dispatchEvent(e);
      flushSync();
      expect(e.defaultPrevented).toBe(true);
    }
    expect(vaultStore.settings[key]).toBe(!before);
    expect(sw.getAttribute('aria-checked')).toBe(String(vaultStore.settings[key]));
    expect(seen).not.toHaveBeenCalled();
    if (offSub) expect(sub(root, key)).toBe(offSub);
    await vi.advanceTimersByTimeAsync(2000);
    expect(native.of('vault_save').length).toBeGreaterThan(0);
  });

  it('turning auto-lock off while unlocked reads Off and cancels the native timer', async () => {
    await open();
    const stop = autoLockWatcher({ subscribe: async () => {} });
    try {
      const root = await mount(component);
      expect(native.order(['auto_lock_arm', 'auto_lock_cancel']).at(-1)).toBe('auto_lock_arm');
      click(toggle(root, 'autoLock'));
      await settle();
      expect(sub(root, 'autoLock')).toBe('Off');
      expect(native.order(['auto_lock_arm', 'auto_lock_cancel']).at(-1)).toBe('auto_lock_cancel');
    } finally {
      stop();
    }
  });

  it('the breach switch is inert while a check runs, by click and by key', async () => {
    await open([makeEntry({ password: STRONG })]);
    native.hold('check_passwords_breached');
    const root = await mount(component);
    click(toggle(root, 'checkBreaches'));
    expect(vaultStore.breachCheckInProgress).toBe(true);
    const sw = toggle(root, 'checkBreaches');
    expect([sw.getAttribute('aria-checked'), sw.getAttribute('aria-disabled')]).toEqual(['true', 'true']);
    expect(sub(root, 'checkBreaches')).toBe('Checking breach database…');
    click(sw);
    press(sw, 'Enter');
    press(sw, ' ');
    expect(vaultStore.settings.checkBreaches).toBe(true);
    expect(native.of('check_passwords_breached')).toHaveLength(1);
    native.open('check_passwords_breached')[0].resolve([0]);
    await settle();
    expect([sw.getAttribute('aria-disabled'), sub(root, 'checkBreaches')]).toEqual([
      null,
      'Sends only the first 5 chars of a hash — never your actual passwords',
    ]);
    click(sw);
    expect(vaultStore.settings.checkBreaches).toBe(false);
  });

  it('turning clearing off cancels the clear still pending', async () => {
    await open();
    const root = await mount(component);
    click(toggle(root, 'clipboard'));
    expect(vaultStore.settings.clearClipboard).toBe(true);
    // The native clear is refused here, so the page's own timer waits.
    native.fail('schedule_clipboard_clear', 'no');
    await copyToClipboard('secret-1');
    expect(board.text).toBe('secret-1');
    const cancels = native.of('cancel_clipboard_clear').length;
    click(toggle(root, 'clipboard'));
    expect(vaultStore.settings.clearClipboard).toBe(false);
    await vi.advanceTimersByTimeAsync(31_000);
    expect(board.text).toBe('secret-1');
    expect(native.of('cancel_clipboard_clear').length).toBe(cancels + 1);
  });

  it('the master-password line tells when it last changed', async () => {
    await open([], {}, Date.now() - 3 * 24 * 3600 * 1000);
    const root = await mount(component);
    expect(sub(root, 'master')).toBe('Last changed 3d ago');
  });

  it.each([
    ['master', 'master'],
    ['sync', 'sync'],
    ['export', 'export'],
    ['categories', 'categories'],
    ['accessibility', 'accessibility'],
    ['help', 'help'],
    ['privacy', 'privacy'],
  ] as const)('the %s row opens its screen', async (key, screen) => {
    await open();
    const root = await mount(component);
    click(row(root, key));
    expect(navStore.screen).toBe(screen);
    await navStore.back();
    expect(navStore.screen).toBe('settings');
  });

  it(pane ? 'the audit row asks the frame for its audit view' : 'the audit row opens the audit screen', async () => {
    await open();
    const onOpenAudit = vi.fn();
    const root = await mount(component, onOpenAudit);
    click(row(root, 'audit'));
    expect([navStore.screen, onOpenAudit.mock.calls.length]).toEqual(pane ? ['settings', 1] : ['audit', 0]);
  });

  it('the website row opens the site in the browser', async () => {
    await open();
    const root = await mount(component);
    click(row(root, 'website'));
    await settle();
    expect(native.of('shell:opener|open_url').map((c) => c.args)).toEqual([{ url: 'https://site.example.test' }]);
  });

  it('import: a cancelled dialog opens nothing, a file opens the import, a failure shows in the row', async () => {
    await open();
    const root = await mount(component);
    native.on('shell:dialog|open', () => null);
    click(row(root, 'import'));
    await settle();
    expect([root.querySelector('[data-import-path]'), row(root, 'import').querySelector('.sub-error')]).toEqual([null, null]);

    native.on('shell:dialog|open', () => '/home/me/old.kelvo');
    click(row(root, 'import'));
    await settle();
    expect(root.querySelector('[data-import-path]')!.getAttribute('data-import-path')).toBe('/home/me/old.kelvo');
    click(root.querySelector('[data-import-path] .btn-ghost'));
    expect(root.querySelector('[data-import-path]')).toBeNull();

    native.fail('shell:dialog|open', 'error.vault.missing');
    click(row(root, 'import'));
    await settle();
    expect(text(row(root, 'import').querySelector('.sub-error'))).toBe('No vault was found on this device.');
    native.on('shell:dialog|open', () => null);
    click(row(root, 'import'));
    await settle();
    expect(sub(root, 'import')).toBe('Merge entries from another .kelvo file into this vault.');
  });

  it('shows no version line while the version is unknown', async () => {
    await open();
    native.hold('shell:app|version');
    const root = await mount(component);
    expect(text(row(root, 'about'))).toBe('K Kelvo');
    native.open('shell:app|version')[0].resolve('0.1.16');
    await settle();
    expect(text(row(root, 'about'))).toBe('K Kelvo Version 0.1.16');
  });

  it('the theme picker: Dark applies at once and is saved with the vault; Cancel changes nothing', async () => {
    await open();
    themeStore.setChoice('system');
    const root = await mount(component);
    click(row(root, 'theme'));
    const options = () => [...root.querySelectorAll('[data-theme-option]')];
    expect(options().map((o) => [text(o), o.getAttribute('aria-current')])).toEqual([
      ['Light Bright background, dark text', null],
      ['Dark Dark background, light text', null],
      ["System Match your device's appearance", 'true'],
    ]);
    click(root.querySelector('[data-theme-option="dark"]'));
    expect([themeStore.choice, vaultStore.settings.theme, root.querySelector('[data-dialog="theme"]')]).toEqual(['dark', 'dark', null]);
    expect(sub(root, 'theme')).toBe('Dark');
    click(row(root, 'theme'));
    click([...root.querySelectorAll('[data-dialog="theme"] button')].at(-1)!);
    expect([themeStore.choice, root.querySelector('[data-dialog="theme"]')]).toEqual(['dark', null]);
    themeStore.setChoice('system');
  });

  it('locks through the shared lock path once, says so while it runs, and shows a failure', async () => {
    await open();
    let finish: (locked: boolean) => void = () => {};
    lockCalls.next = () => new Promise((resolve) => (finish = resolve));
    const root = await mount(component);
    click(action(root, 'lock'));
    click(action(root, 'lock'));
    expect(lockCalls.count).toBe(1);
    expect([action(root, 'lock').textContent!.includes('Locking…'), action(root, 'lock').disabled]).toEqual([true, true]);
    // The vault stayed open (its changes kept): the button is back.
    finish(false);
    await settle();
    expect([action(root, 'lock').textContent!.includes('Lock vault'), action(root, 'lock').disabled]).toEqual([true, false]);

    vi.spyOn(console, 'error').mockImplementation(() => {});
    lockCalls.next = () => Promise.reject(new Error('boom'));
    click(action(root, 'lock'));
    await settle();
    expect(text(root.querySelector('.error-row'))).toBe('Something went wrong. Please try again.');
  });
});

describe.each(layouts)('the audit row (%s)', (_name, component) => {
  const auditSub = (root: HTMLElement) => sub(root, 'audit');
  const badge = (root: HTMLElement) => text(row(root, 'audit').querySelector('[data-badge]'));

  it.each([
    ['no issues, breach check off', [STRONG], false, null, 'All secure', null],
    ['one weak and one reused pair', [WEAK, `${STRONG}1`, `${STRONG}1`], false, null, '1 weak, 2 reused', '3'],
    ['breach check done, nothing found', [STRONG], true, [0], 'All secure', null],
    ['breach check failed', [STRONG], true, 'offline', "1 password couldn't be checked", null],
    ['breach check running', [STRONG], true, 'hold', 'Checking breach database…', null],
  ] as const)('%s', async (_label, passwords, breaches, breachAnswer, summary, count) => {
    if (breachAnswer === 'hold') native.hold('check_passwords_breached');
    else if (breachAnswer === 'offline') native.fail('check_passwords_breached', 'offline');
    else if (breachAnswer) native.on('check_passwords_breached', () => breachAnswer);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await open(
      passwords.map((password) => makeEntry({ password })),
      { checkBreaches: breaches },
    );
    const root = await mount(component);
    expect([auditSub(root), badge(root)]).toEqual([summary, count]);
  });

  it('never reads clear after a failed check, and clear once a re-check succeeds', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    native.fail('check_passwords_breached', 'offline');
    await open([makeEntry({ password: STRONG })], { checkBreaches: true });
    const root = await mount(component);
    expect(auditSub(root)).not.toBe('All secure');
    native.on('check_passwords_breached', () => [0]);
    await vaultStore.resetBreachCheck();
    await settle();
    expect(auditSub(root)).toBe('All secure');
  });
});

describe.each(layouts)('deleting the vault (%s)', (name, component) => {
  const dialog = (root: HTMLElement) => root.querySelector<HTMLDialogElement>('[data-dialog="delete-vault"]');
  const confirm = (root: HTMLElement) => dialog(root)!.querySelector<HTMLButtonElement>('[data-action="confirm-delete"]')!;
  const cancelButton = (root: HTMLElement) => dialog(root)!.querySelector<HTMLButtonElement>('.btn-ghost')!;
  const escape = (root: HTMLElement) => {
    dialog(root)!.dispatchEvent(new Event('cancel', { cancelable: true }));
    flushSync();
  };

  it('shows its texts; the confirm arms after 3 s, and reopening starts the wait again', async () => {
    await open();
    const root = await mount(component);
    click(action(root, 'delete'));
    expect(text(dialog(root)!.querySelector('h2'))).toBe('Delete vault?');
    expect(text(dialog(root)!.querySelector('p'))).toBe(
      "This permanently erases your encrypted vault from this device. Your saved entries and settings cannot be recovered. If Google Drive is connected, its copy stays in Drive's hidden app folder. To remove it too, revoke Kelvo's access on your Google Account's security page. This action is irreversible.",
    );
    expect(dialog(root)!.getAttribute('aria-labelledby')).toBe(dialog(root)!.querySelector('h2')!.id);
    expect(dialog(root)!.querySelector('.vault-delete-card')!.classList.contains('pane')).toBe(name === 'desktop pane');
    expect(confirm(root).style.getPropertyValue('--arm-ms')).toBe('3000ms');
    await vi.advanceTimersByTimeAsync(2999);
    flushSync();
    expect(confirm(root).disabled).toBe(true);
    click(confirm(root));
    expect(native.of('vault_delete')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    flushSync();
    expect(confirm(root).disabled).toBe(false);

    click(cancelButton(root));
    expect(dialog(root)).toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    click(action(root, 'delete'));
    await vi.advanceTimersByTimeAsync(2000);
    flushSync();
    expect(confirm(root).disabled).toBe(true);
    escape(root);
    expect(dialog(root)).toBeNull();
    click(action(root, 'delete'));
    await vi.advanceTimersByTimeAsync(3000);
    flushSync();
    expect(confirm(root).disabled).toBe(false);
  });

  it('while deleting nothing closes it; a failure keeps it open and armed with its message, and a retry goes through', async () => {
    await open();
    const root = await mount(component);
    click(action(root, 'delete'));
    await vi.advanceTimersByTimeAsync(3000);
    flushSync();
    native.hold('vault_delete');
    click(confirm(root));
    await settle();
    expect([text(confirm(root)), confirm(root).disabled, cancelButton(root).disabled]).toEqual(['Deleting…', true, true]);
    escape(root);
    dialog(root)!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    flushSync();
    expect(dialog(root)).not.toBeNull();

    native.open('vault_delete')[0].reject('delete: busy');
    await settle();
    expect(text(dialog(root)!.querySelector('[role="alert"]'))).toBe("Couldn't delete the vault. Please try again.");
    expect([text(confirm(root)), confirm(root).disabled, vaultStore.unlocked]).toEqual(['Delete vault', false, true]);

    native.release('vault_delete');
    click(confirm(root));
    await settle();
    expect(native.of('vault_delete')).toHaveLength(2);
    expect([vaultStore.unlocked, navStore.screen, navStore.stackDepth]).toEqual([false, 'login', 0]);
    expect(dialog(root)).toBeNull();
  });

  it('takes a copied secret off the clipboard when clearing is on', async () => {
    await open([], { clearClipboard: true });
    native.on('schedule_clipboard_clear', (args) => {
      if (args.afterSecs === 0 && board.text === args.value) board.text = '';
      return null;
    });
    const root = await mount(component);
    await copyToClipboard('secret-1');
    click(action(root, 'delete'));
    await vi.advanceTimersByTimeAsync(3000);
    flushSync();
    click(confirm(root));
    await settle();
    expect(board.text).toBe('');
    const order = native.order(['schedule_clipboard_clear', 'vault_delete']);
    expect(order.slice(-2)).toEqual(['schedule_clipboard_clear', 'vault_delete']);
    expect(navStore.screen).toBe('login');
  });
});

describe('settings layouts', () => {
  it('the update rows follow the check, in both layouts', async () => {
    await open();
    let root = await mount(SettingsScreen);
    let answer: (u: AppUpdate | null) => void = () => {};
    let fail: (e: unknown) => void = () => {};
    updates.check = () => new Promise((res, rej) => ((answer = res), (fail = rej)));
    click(row(root, 'update'));
    expect([sub(root, 'update'), (row(root, 'update') as HTMLButtonElement).disabled]).toEqual(['Checking…', true]);
    fail(new Error('offline'));
    await settle();
    expect([sub(root, 'update'), (row(root, 'update') as HTMLButtonElement).disabled]).toEqual(["Couldn't check for updates", false]);
    click(row(root, 'update'));
    answer(null);
    await settle();
    expect(sub(root, 'update')).toBe("You're on the latest version");
    click(row(root, 'update'));
    answer({ latestVersion: '0.2.0', storeUrl: 'https://example.test/get' });
    await settle();
    expect(text(row(root, 'update'))).toBe('Update available (0.2.0) Open the upgrade instructions');
    const opened: string[] = [];
    updates.open = async (url) => {
      opened.push(url);
      throw new Error('no browser');
    };
    click(row(root, 'update'));
    await settle();
    expect(opened).toEqual(['https://example.test/get']);
    expect(sub(root, 'update')).toBe("Couldn't open the page. Please update Kelvo manually.");
    // The pane reads the same store.
    cleanup();
    root = await mount(SettingsPane);
    expect(text(row(root, 'update'))).toBe("Update available (0.2.0) Couldn't open the page. Please update Kelvo manually.");
    updates.open = async (url) => void opened.push(url);
    click(row(root, 'update'));
    await settle();
    expect([opened.length, sub(root, 'update')]).toEqual([2, 'Open the upgrade instructions']);
  });

  it('full screen: a back button to the vault, the tab bar on settings, labelled lock and delete', async () => {
    await open();
    const root = await mount(SettingsScreen);
    expect(text(root.querySelector('.nav-back'))).toBe('Vault');
    expect(text(root.querySelector('.tab.on'))).toBe('SETTINGS');
    expect([action(root, 'lock').getAttribute('aria-label'), action(root, 'delete').getAttribute('aria-label')]).toEqual([
      'Lock vault',
      'Delete vault',
    ]);
    click(root.querySelector('.nav-back'));
    await settle();
    expect(navStore.screen).toBe('home');
  });

  it('pane: the breadcrumb inside the detail column, and the lock shortcut', async () => {
    await open();
    const root = await mount(SettingsPane);
    const col = root.querySelector('.ds-detail-col')!;
    expect(text(col.querySelector('.ds-detail-bar .ds-breadcrumb'))).toBe('Kelvo / Settings');
    expect(col.getAttribute('aria-labelledby')).toBe(col.querySelector('h1')!.id);
    expect(root.querySelector('.tab-wrap')).toBeNull();
    expect(text(action(root, 'lock'))).toBe('Lock vault Ctrl+Shift+L');
  });
});
