import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('./lib/platform/ipc', () => import('./testing/ipcMock'));
import { ipcFake as fake } from './testing/ipcMock';
// Each start adds the page-long shortcut listener; the tests take theirs away again.
const removers = vi.hoisted(() => [] as Array<() => void>);
vi.mock('./stores/lock', async (importOriginal) => {
  const real = await importOriginal<typeof import('./stores/lock')>();
  return {
    ...real,
    lockShortcut: (...args: Parameters<typeof real.lockShortcut>) => {
      const remove = real.lockShortcut(...args);
      removers.push(remove);
      return remove;
    },
  };
});

vi.mock('./stores/autoLock.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('./stores/autoLock.svelte')>();
  return {
    ...real,
    autoLockWatcher: (...args: Parameters<typeof real.autoLockWatcher>) => {
      const stop = real.autoLockWatcher(...args);
      removers.push(stop);
      return stop;
    },
  };
});

import { FakeInvoke as Fake } from './testing/fake-invoke';
import { appBootstrap } from './bootstrap';
import { isLinux } from './lib/platform/platform';
import { navStore } from './stores/nav.svelte';
import { vaultStore } from './stores/vault.svelte';
import { saveDebounceMs } from './stores/saving.svelte';
import { newVaultPayload } from './lib/model/vault';

afterEach(async () => {
  for (const remove of removers.splice(0)) remove();
  document.body.replaceChildren();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const lockKeys = () => {
  const press = new KeyboardEvent('keydown', { code: 'KeyL', key: 'L', ctrlKey: true, shiftKey: true, cancelable: true });
  window.dispatchEvent(press);
  return press;
};

async function startUnlocked(native: Fake) {
  native
    .on('host_os', () => 'linux')
    .hold('vault_exists')
    .on('vault_unlock', () => ({ payload: newVaultPayload(), kdfUpgraded: false }))
    .on('cancel_clipboard_clear', () => null)
    .on('biometric_enrolled', () => false);
  fake.current = native;
  const app = document.body.appendChild(document.createElement('div'));
  app.id = 'app';
  await appBootstrap();
  await vaultStore.unlock('master');
  navStore.go('home', null, { replace: true });
}

describe('appBootstrap', () => {
  it('asks host_os before mounting the root into #app', async () => {
    fake.current = new Fake().on('host_os', () => 'linux').hold('vault_exists');
    const app = document.body.appendChild(document.createElement('div'));
    app.id = 'app';
    await appBootstrap();
    expect(fake.current.order()[0]).toBe('host_os');
    expect(isLinux()).toBe(true);
    expect(app.querySelector('.screen.splash')).not.toBeNull();
    expect(document.documentElement.classList.contains('dark-bg')).toBe(true);
  });

  it('starts the lock shortcut once the root is mounted', async () => {
    await startUnlocked(new Fake());
    expect(lockKeys().defaultPrevented).toBe(true);
    await vi.waitFor(() => expect([vaultStore.unlocked, navStore.screen]).toEqual([false, 'login']));
  });

  it.each([
    // pressed button → unlocked afterwards, screen
    ['Cancel', true, 'home'],
    ['Lock and discard', false, 'login'],
  ])('the shortcut with a change that cannot be saved asks first; "%s" → unlocked %s, on %s', async (pressed, unlocked, screen) => {
    const native = new Fake();
    await startUnlocked(native);
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    native.fail('vault_save', 'write tmp: disk full').hold('shell:dialog|message');
    vaultStore.createNote({ title: 'kept in memory only' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(vaultStore.saveFailed).toBe(true);

    lockKeys();
    await vi.advanceTimersByTimeAsync(0);
    // A second press while the question is open asks nothing more.
    lockKeys();
    await vi.advanceTimersByTimeAsync(0);
    expect(native.of('shell:dialog|message').map((c) => c.args)).toEqual([
      {
        message: "Your latest changes couldn't be saved. Lock the vault anyway and lose them?",
        title: 'Unsaved changes',
        kind: 'warning',
        buttons: { ok: 'Lock and discard', cancel: 'Cancel' },
      },
    ]);
    native.of('shell:dialog|message')[0].resolve(pressed);
    await vi.advanceTimersByTimeAsync(0);
    expect([vaultStore.unlocked, navStore.screen]).toEqual([unlocked, screen]);
    if (unlocked) expect(vaultStore.notes.map((n) => n.title)).toEqual(['kept in memory only']);
  });

  it('starts the idle lock: armed on unlock, cancelled at lock', async () => {
    const native = new Fake();
    await startUnlocked(native);
    await vi.waitFor(() => expect(native.order(['auto_lock_cancel', 'auto_lock_arm'])).toEqual(['auto_lock_cancel', 'auto_lock_arm']));
    expect(native.of('auto_lock_arm')[0].args).toEqual({ afterSecs: 300 });
    lockKeys();
    await vi.waitFor(() => expect(native.order(['auto_lock_cancel', 'auto_lock_arm']).at(-1)).toBe('auto_lock_cancel'));
  });

  it('vault:auto-lock locks without asking, even while saves fail', async () => {
    const native = new Fake();
    await startUnlocked(native);
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    native.fail('vault_save', 'write tmp: disk full').hold('shell:dialog|message');
    vaultStore.createNote({ title: 'kept in memory only' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(vaultStore.saveFailed).toBe(true);
    native.emit('vault:auto-lock');
    await vi.advanceTimersByTimeAsync(0);
    expect([vaultStore.unlocked, navStore.screen]).toEqual([false, 'login']);
    expect(native.of('shell:dialog|message')).toHaveLength(0);
    expect(native.of('vault_lock')).toHaveLength(1);
    // Kept for the next unlock, not dropped.
    const kept = native.of('vault_lock')[0].args.unsaved as { notes: { title: string }[] };
    expect(kept.notes.map((n) => n.title)).toEqual(['kept in memory only']);
  });

  it('stops with "#app container missing" when there is no mount point', async () => {
    fake.current = new Fake();
    await expect(appBootstrap()).rejects.toThrow('#app container missing');
  });
});
