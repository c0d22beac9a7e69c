import { afterEach, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { FakeNative, flush } from './testing/fake-native';
import App from './App.svelte';
import { en } from './locales/en';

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

it('asks through a native question with translated texts and shows the answer', async () => {
  const native = new FakeNative().install().answerWith((m) =>
    m.cmd === 'shell:dialog|message' ? undefined : { ok: true, value: m.cmd === 'host_os' ? 'linux' : '0.1.16' },
  );
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(App, { target });
  await flush();
  flushSync();
  const answer = target.querySelector<HTMLElement>('#ask-answer')!;
  expect(answer.dataset.state).toBe('idle');

  for (const [pressed, expected, text] of [
    [en['login.forgot.close'], 'true', en['merge.value.yes']],
    [en['common.cancel'], 'false', en['merge.value.no']],
  ]) {
    target.querySelector<HTMLButtonElement>('#ask-button')!.click();
    flushSync();
    const call = native.ofCmd('shell:dialog|message').at(-1)!;
    expect(call.args).toEqual({
      message: en['login.forgot.body1'],
      title: en['login.forgot.title'],
      kind: 'warning',
      buttons: { ok: en['login.forgot.close'], cancel: en['common.cancel'] },
    });
    expect(answer.dataset.state).toBe('pending');
    native.reply(call.id, true, pressed);
    await flush();
    flushSync();
    expect([answer.dataset.state, answer.dataset.answer, answer.textContent?.trim()]).toEqual(['ok', expected, text]);
  }
});
