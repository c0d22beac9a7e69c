import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, flush } from '../../testing/fake-native';

type Platform = typeof import('./platform');

// Each test gets a fresh module: the host system is cached once per page life.
async function freshPlatform(): Promise<Platform> {
  vi.resetModules();
  return import('./platform');
}

function browser(userAgent: string, platform: string) {
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent);
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
}

// The first load of the module and what it imports costs seconds on a busy
// machine. Paid here, not by the first test: a test that runs out of time goes
// on in the background and its probe would reach the next test's bridge.
beforeAll(() => import('./platform'), 60_000);

const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';

beforeEach(() => browser(LINUX_UA, 'Linux x86_64'));

afterEach(() => {
  vi.restoreAllMocks();
  delete window.webkit;
});

describe('host system tests', () => {
  it('on Linux: true through the browser before the answer, and after the answer "linux"', async () => {
    const native = new FakeNative().install();
    const p = await freshPlatform();
    expect([p.isLinux(), p.isApple(), p.isMac(), p.isIos(), p.isAndroid()]).toEqual([true, false, false, false, false]);

    const probe = p.probeHostOs();
    native.reply(native.last().id, true, 'linux');
    await probe;
    expect([p.isLinux(), p.isApple()]).toEqual([true, false]);
    expect(p.shortcutLabel('K')).toBe('Ctrl+K');
    expect(p.biometricButtonKey()).toBe('login.bio.button.generic');
  });

  it('asks host_os once; a second call while the first waits returns at once', async () => {
    const native = new FakeNative().install();
    const p = await freshPlatform();
    const first = p.probeHostOs();
    let secondDone = false;
    void p.probeHostOs().then(() => (secondDone = true));
    await flush();
    expect(secondDone).toBe(true);
    expect(native.ofCmd('host_os')).toHaveLength(1);
    native.reply(native.last().id, true, 'macos');
    await first;
    await p.probeHostOs();
    expect(native.ofCmd('host_os')).toHaveLength(1);
    expect([p.isMac(), p.isLinux(), p.shortcutLabel('K')]).toEqual([true, false, '⌘K']);
  });

  it.each([
    // answer → the browser's tests keep applying for an empty answer or a failure
    [true, ''],
    [false, 'host_os failed'],
  ])('ignores a reply (ok %s, %j) that gives no host', async (ok, value) => {
    browser('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'MacIntel');
    new FakeNative().install().answerWith(() => ({ ok, value }));
    const p = await freshPlatform();
    await p.probeHostOs();
    expect([p.isMac(), p.isLinux()]).toEqual([true, false]);
  });

  it.each([
    // user agent, platform → ios, android, linux, apple, android major
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'iPhone', true, false, false, true, null],
    ['Mozilla/5.0 (IPAD; CPU OS 16_0)', 'MacIntel', true, false, false, true, null],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8)', 'Linux armv8l', false, true, false, false, 14],
    ['Mozilla/5.0 (Linux; android) wv', 'Linux aarch64', false, true, false, false, null],
    [LINUX_UA, 'Linux x86_64', false, false, true, false, null],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Win32', false, false, false, false, null],
  ])('falls back on the browser: %s / %s', async (ua, platform, ios, android, linux, apple, major) => {
    browser(ua, platform);
    const p = await freshPlatform();
    expect([p.isIos(), p.isAndroid(), p.isLinux(), p.isApple(), p.androidMajorVersion()]).toEqual([ios, android, linux, apple, major]);
    expect(p.isMac()).toBe(apple && !ios);
  });

  it('picks the Apple text keys on Apple hosts and the generic ones elsewhere', async () => {
    browser('Mozilla/5.0 (Macintosh)', 'MacIntel');
    const p = await freshPlatform();
    expect([p.biometricSubKey(), p.updateBannerSubKey(), p.updateOpenHintKey(), p.updateOpenErrorKey()]).toEqual([
      'settings.bio.sub',
      'update.banner.sub',
      'update.settings.openHint',
      'update.openError',
    ]);
    browser(LINUX_UA, 'Linux x86_64');
    expect([p.biometricSubKey(), p.updateBannerSubKey(), p.updateOpenHintKey(), p.updateOpenErrorKey()]).toEqual([
      'settings.bio.sub.generic',
      'update.banner.sub.generic',
      'update.settings.openHint.generic',
      'update.openError.generic',
    ]);
  });

  it('writes the Ctrl and Shift key caps of the current language', async () => {
    const p = await freshPlatform();
    const { setCurrentLanguage } = await import('../i18n/current.svelte');
    // The fresh modules start with English only, as the page does.
    await (await import('../../locales')).loadAllUiTables();
    const cases = [
      ['en', 'Ctrl+K', 'Ctrl+Shift+L'],
      ['de', 'Strg+K', 'Strg+Umschalt+L'],
      ['fr', 'Ctrl+K', 'Ctrl+Maj+L'],
    ] as const;
    for (const [lang, plain, shifted] of cases) {
      setCurrentLanguage(lang);
      expect([p.shortcutLabel('K'), p.shortcutLabel('L', true)]).toEqual([plain, shifted]);
    }
    setCurrentLanguage('en');
  });
});

describe('deviceDescription', () => {
  it.each([
    ['Linux x86_64', 'Mozilla/5.0  (X11;\tLinux)\n', 'Linux x86_64 — Mozilla/5.0 (X11; Linux)'],
    ['', '  Mozilla/5.0 ', 'Mozilla/5.0'],
    ['Linux', '', 'Linux'],
    ['', '', 'unknown'],
    [' ', '\t', 'unknown'],
  ])('platform %j, user agent %j → %j', async (platform, ua, expected) => {
    browser(ua, platform);
    const p = await freshPlatform();
    expect(p.deviceDescription()).toBe(expected);
  });

  it('is cut to 480 characters', async () => {
    browser('x'.repeat(600), '');
    const p = await freshPlatform();
    expect(p.deviceDescription()).toHaveLength(480);
  });
});
