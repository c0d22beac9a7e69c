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

  it('stops with "#app container missing" when there is no mount point', async () => {
    fake.current = new Fake();
    await expect(appBootstrap()).rejects.toThrow('#app container missing');
  });
});
