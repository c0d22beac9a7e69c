import { afterEach, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { FakeNative, flush } from './testing/fake-native';
import App from './App.svelte';

let app: ReturnType<typeof mount> | undefined;

afterEach(() => {
  if (app) unmount(app);
  app = undefined;
  document.body.replaceChildren();
  delete window.webkit;
});

it('shows the host system and version, or the error text of a failed call', async () => {
  new FakeNative()
    .install()
    .answerWith((m) =>
      m.cmd === 'host_os' ? { ok: true, value: 'linux' } : { ok: false, value: 'version unavailable' },
    );
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(App, { target });
  await flush();
  flushSync();

  const host = target.querySelector('#host-os')!;
  const version = target.querySelector('#app-version')!;
  expect([host.textContent, host.getAttribute('data-state')]).toEqual(['linux', 'ok']);
  expect([version.textContent, version.getAttribute('data-state')]).toEqual(['version unavailable', 'error']);
});
