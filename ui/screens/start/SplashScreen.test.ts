import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { navStore } from '../../stores/nav.svelte';
import SplashScreen from './SplashScreen.svelte';
import { ASSETS_LIMIT_MS } from './startAssets';

let native: Fake;
let app: ReturnType<typeof mount> | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  navStore.go('splash', null, { replace: true });
});

afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.replaceChildren();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function render() {
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(SplashScreen, { target });
  flushSync();
  return target;
}

describe('SplashScreen', () => {
  it('shows the mark, the brand and the status line on the dark screen', () => {
    native.hold('vault_exists');
    const root = render().querySelector('.screen.splash')!;
    expect(root.textContent).toContain('Kelvo');
    expect(root.textContent).toContain('Keeper of secrets');
    expect(root.textContent).toContain('UNLOCKING ENCRYPTED STORE');
  });

  type Case = [string, Record<string, unknown>, string, string[], string | null];
  it.each<Case>([
    // name, answers (a string value is an error), target, commands, console line
    ['vault present', { vault_exists: true }, 'login', ['vault_exists'], null],
    ['no vault, no sync record', { vault_exists: false, sync_config_get: null }, 'onboarding', ['vault_exists', 'sync_config_get'], null],
    [
      'no vault, a sync record, Drive reachable',
      { vault_exists: false, sync_config_get: { driveFileId: 'x' }, gdrive_download_vault: true },
      'login',
      ['vault_exists', 'sync_config_get', 'gdrive_download_vault'],
      null,
    ],
    [
      'no vault, a sync record, Drive unreachable',
      { vault_exists: false, sync_config_get: { driveFileId: 'x' }, gdrive_download_vault: 'error:network' },
      'login',
      ['vault_exists', 'sync_config_get', 'gdrive_download_vault'],
      'pre-launch gdrive download failed:',
    ],
    ['vault_exists fails', { vault_exists: 'error:boom' }, 'login', ['vault_exists'], 'splash routing error:'],
    [
      'sync_config_get fails',
      { vault_exists: false, sync_config_get: 'error:read: denied' },
      'login',
      ['vault_exists', 'sync_config_get'],
      'splash routing error:',
    ],
  ])('%s → %s after 700 ms', async (_name, answers, target, commands, line) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const [cmd, value] of Object.entries(answers)) {
      if (typeof value === 'string' && value.startsWith('error:')) native.fail(cmd, value.slice(6));
      else native.on(cmd, () => value);
    }
    render();
    await vi.advanceTimersByTimeAsync(699);
    expect(navStore.screen).toBe('splash');
    await vi.advanceTimersByTimeAsync(1);
    expect(navStore.screen).toBe(target);
    expect(navStore.stackDepth).toBe(0);
    expect(native.order()).toEqual(commands);
    const lines = [...warn.mock.calls, ...error.mock.calls].map((c) => c[0]);
    expect(lines).toEqual(line === null ? [] : [line]);
  });

  it('a routing that takes 2 s leaves as soon as it ends', async () => {
    native.hold('vault_exists');
    render();
    await vi.advanceTimersByTimeAsync(2000);
    expect(navStore.screen).toBe('splash');
    native.open('vault_exists')[0].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(navStore.screen).toBe('login');
  });

  it('a removed screen never navigates', async () => {
    native.on('vault_exists', () => true);
    render();
    await vi.advanceTimersByTimeAsync(100);
    unmount(app!);
    app = null;
    await vi.advanceTimersByTimeAsync(2000);
    expect(navStore.screen).toBe('splash');
  });

  describe('first frame', () => {
    let loads: { font: string; text: string; done: () => void }[];
    beforeEach(() => {
      loads = [];
      Object.defineProperty(document, 'fonts', {
        configurable: true,
        value: {
          load: (font: string, text: string) =>
            new Promise<void>((done) => {
              loads.push({ font, text, done });
            }),
        },
      });
    });
    afterEach(() => {
      delete (document as { fonts?: unknown }).fonts;
    });

    it('keeps the mark and texts hidden until their fonts and the logo are ready', async () => {
      native.hold('vault_exists');
      const root = render().querySelector('.screen.splash')!;
      expect(root.classList.contains('pending')).toBe(true);
      expect(loads.map((l) => l.font)).toContain('600 36px Geist');
      expect(loads.find((l) => l.font.includes('Geist Mono'))!.text).toContain('UNLOCKING ENCRYPTED STORE');
      for (const l of loads) l.done();
      await vi.advanceTimersByTimeAsync(0);
      expect(root.classList.contains('pending')).toBe(false);
    });

    it('starts the rings, the breath and the dot only in the frame after the one that first draws the texts', async () => {
      native.hold('vault_exists');
      const root = render().querySelector('.screen.splash')!;
      const state = () => [root.classList.contains('pending'), root.classList.contains('moving')];
      expect(state()).toEqual([true, false]);
      for (const l of loads) l.done();
      await vi.advanceTimersByTimeAsync(0);
      expect(state()).toEqual([false, false]);
      await vi.advanceTimersToNextFrame();
      expect(state()).toEqual([false, false]);
      await vi.advanceTimersToNextFrame();
      expect(state()).toEqual([false, true]);
    });

    it('shows them anyway when a font never arrives', async () => {
      native.hold('vault_exists');
      const root = render().querySelector('.screen.splash')!;
      await vi.advanceTimersByTimeAsync(ASSETS_LIMIT_MS - 1);
      expect(root.classList.contains('pending')).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(root.classList.contains('pending')).toBe(false);
    });

    it("readies the next screen's fonts before leaving", async () => {
      native.on('vault_exists', () => true);
      render();
      expect(loads.map((l) => l.font)).toContain('italic 22px Fraunces');
      for (const l of loads) l.done();
      await vi.advanceTimersByTimeAsync(700);
      expect(navStore.screen).toBe('login');
    });
  });
});
