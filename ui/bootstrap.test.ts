import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FakeInvoke } from './testing/fake-invoke';

const fake = vi.hoisted(() => ({ current: null as FakeInvoke | null }));
vi.mock('./lib/ipc', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.current!.invoke(cmd, args),
  listen: (event: string, h: never) => (fake.current ? fake.current.listen(event, h) : Promise.resolve(async () => {})),
}));

import { FakeInvoke as Fake } from './testing/fake-invoke';
import { appBootstrap } from './bootstrap';
import { isLinux } from './lib/platform';
import { navStore } from './stores/nav';
import { newVaultPayload, vaultStore } from './stores/vault';

afterEach(() => document.body.replaceChildren());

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
    fake.current = new Fake()
      .on('host_os', () => 'linux')
      .hold('vault_exists')
      .on('vault_unlock', () => ({ payload: newVaultPayload(), kdfUpgraded: false }))
      .on('vault_lock', () => null)
      .on('cancel_clipboard_clear', () => null);
    const app = document.body.appendChild(document.createElement('div'));
    app.id = 'app';
    await appBootstrap();
    await vaultStore.unlock('master');
    navStore.go('home', null, { replace: true });
    const press = new KeyboardEvent('keydown', { code: 'KeyL', key: 'L', ctrlKey: true, shiftKey: true, cancelable: true });
    window.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect([vaultStore.unlocked, navStore.screen]).toEqual([false, 'login']));
  });

  it('stops with "#app container missing" when there is no mount point', async () => {
    fake.current = new Fake();
    await expect(appBootstrap()).rejects.toThrow('#app container missing');
  });
});
