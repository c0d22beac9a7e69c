// Both settings layouts: the full screen and the desktop frame's pane show the
// same rows and switches, and the audit row's state.
import { describe, expect, it, vi } from 'vitest';
import {
  action,
  bio,
  board,
  layouts,
  lockCalls,
  mount,
  native,
  open,
  row,
  settle,
  STRONG,
  sub,
  text,
  toggle,
  useSettingsHarness,
  WEAK,
} from '../../testing/settingsHarness';
import { flushSync } from 'svelte';
import { copyToClipboard } from '../../lib/platform/clipboard';
import { makeEntry } from '../../testing/entryFixtures';
import { autoLockWatcher } from '../../stores/autoLock.svelte';
import { biometricPreference } from '../../stores/biometric.svelte';
import { navStore } from '../../stores/nav.svelte';
import { themeStore } from '../../stores/theme.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { click, press } from '../../testing/screen';

useSettingsHarness();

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
