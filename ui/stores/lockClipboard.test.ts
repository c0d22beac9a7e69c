// The clipboard when the vault closes: with clearing on, a lock, a delete or
// the window going takes our copy off the clipboard at once; with clearing
// off the pending clear is only cancelled.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));
import { ipcFake as fake } from '../testing/ipcMock';

import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { FakeClipboard } from '../testing/fake-clipboard';
import { clearClipboardNow, configureClipboard, copyToClipboard, resetClipboardForTests } from '../lib/platform/clipboard';
import type { Entry } from '../lib/model/records';
import { FaviconStore } from './favicons.svelte';
import { lockVaultNow, type LockDeps } from './lock';
import { storedEntry } from '../testing/vaultFixtures';
import { VaultStore, flushBeforeClose } from './vault.svelte';
import { newVaultPayload, type VaultPayload } from '../lib/model/vault';

let native: Fake;
let board: FakeClipboard;
let clearing: boolean;

// The shared stored login, with no address.
const entry: Entry = storedEntry({ url: '' });

async function unlockedStore(): Promise<VaultStore> {
  const payload: VaultPayload = { entries: [entry], notes: [], settings: newVaultPayload().settings, masterPasswordChangedAt: 1 };
  native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
  const store = new VaultStore({ favicons: new FaviconStore() });
  await store.unlock('master');
  await vi.advanceTimersByTimeAsync(0);
  return store;
}

// Both a copy's clear and the clear at close: the clipboard's answer to 0 s.
function nativeClears() {
  native.on('schedule_clipboard_clear', (args) => {
    if (args.afterSecs === 0 && board.text === args.value) board.text = '';
    return null;
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  board = new FakeClipboard();
  clearing = true;
  resetClipboardForTests();
  configureClipboard({ clipboard: () => board, clearClipboard: () => clearing });
  nativeClears();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  resetClipboardForTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const clipboardCalls = () => native.calls.filter((c) => c.cmd.includes('clipboard')).map((c) => [c.cmd, c.args.afterSecs ?? null]);

describe('clearClipboardNow', () => {
  it('clearing on: our copy goes at once, then the page forgets it', async () => {
    await copyToClipboard('s3cret');
    native.calls = [];
    await clearClipboardNow();
    expect(board.text).toBe('');
    expect(native.calls.map((c) => [c.cmd, c.args])).toEqual([['schedule_clipboard_clear', { value: 's3cret', afterSecs: 0 }]]);
    // Forgotten: a second close has nothing of ours to clear.
    native.calls = [];
    await clearClipboardNow();
    expect(clipboardCalls()).toEqual([['cancel_clipboard_clear', null]]);
  });

  it("clearing on: another program's text stays", async () => {
    await copyToClipboard('s3cret');
    board.text = 'copied elsewhere';
    await clearClipboardNow();
    expect(board.text).toBe('copied elsewhere');
  });

  it('clearing off: the pending clear is cancelled and the copy stays', async () => {
    await copyToClipboard('s3cret');
    clearing = false;
    native.calls = [];
    await clearClipboardNow();
    expect(board.text).toBe('s3cret');
    expect(clipboardCalls()).toEqual([['cancel_clipboard_clear', null]]);
  });

  it('resolves only once the native side has compared and cleared', async () => {
    await copyToClipboard('s3cret');
    native.hold('schedule_clipboard_clear');
    let done = false;
    const p = clearClipboardNow().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    native.open('schedule_clipboard_clear')[0].resolve(null);
    await p;
    expect(done).toBe(true);
  });

  it('without the native clear the page clears its own copy, and only that', async () => {
    native.fail('schedule_clipboard_clear', 'schedule_clipboard_clear: refused');
    await copyToClipboard('s3cret');
    await clearClipboardNow();
    expect(board.text).toBe('');

    await copyToClipboard('again');
    board.text = 'copied elsewhere';
    await clearClipboardNow();
    expect(board.text).toBe('copied elsewhere');
    // The fallback timer went with it.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(board.text).toBe('copied elsewhere');
  });
});

describe('closing the vault with a copy on the clipboard', () => {
  it('lock: clear, then the waiting change is saved, then vault_lock, then the login screen', async () => {
    const store = await unlockedStore();
    await copyToClipboard('pw-1');
    store.update('e1', { name: 'Post' });
    await vi.advanceTimersByTimeAsync(100);
    native.calls = [];
    let callsBeforeLogin = -1;
    const deps: LockDeps = {
      clearClipboard: clearClipboardNow,
      lock: (o) => store.lock(o),
      goLogin: () => void (callsBeforeLogin = native.calls.length),
      askDiscard: async () => true,
    };
    expect(await lockVaultNow(deps)).toBe(true);
    expect(native.order(['schedule_clipboard_clear', 'vault_save', 'vault_lock'])).toEqual([
      'schedule_clipboard_clear',
      'vault_save',
      'vault_lock',
    ]);
    expect(native.of('schedule_clipboard_clear')[0].args).toEqual({ value: 'pw-1', afterSecs: 0 });
    expect(callsBeforeLogin).toBe(native.calls.length);
    expect(board.text).toBe('');
  });

  it('delete: our copy goes before vault_delete', async () => {
    const store = await unlockedStore();
    await copyToClipboard('pw-1');
    native.calls = [];
    await store.deleteVault();
    expect(board.text).toBe('');
    const order = native.order();
    expect(order.indexOf('schedule_clipboard_clear')).toBeLessThan(order.indexOf('vault_delete'));
    expect(native.of('schedule_clipboard_clear')[0].args.afterSecs).toBe(0);
  });

  it('the window closing: our copy goes, and the waiting change is still written', async () => {
    const store = await unlockedStore();
    await copyToClipboard('pw-1');
    store.update('e1', { name: 'Post' });
    native.calls = [];
    expect(await flushBeforeClose(store)).toBe(true);
    expect(board.text).toBe('');
    expect(native.of('schedule_clipboard_clear').map((c) => c.args.afterSecs)).toEqual([0]);
    expect(native.of('vault_save')).toHaveLength(1);
  });

  it.each([
    [
      'lock',
      async (s: VaultStore) =>
        void (await lockVaultNow({
          clearClipboard: clearClipboardNow,
          lock: (o) => s.lock(o),
          goLogin: () => {},
          askDiscard: async () => true,
        })),
    ],
    ['delete', (s: VaultStore) => s.deleteVault()],
    ['close', async (s: VaultStore) => void (await flushBeforeClose(s))],
  ])('%s with clearing off leaves the copy and cancels the clear', async (_, close) => {
    const store = await unlockedStore();
    clearing = false;
    await copyToClipboard('pw-1');
    native.calls = [];
    await close(store);
    expect(board.text).toBe('pw-1');
    expect(clipboardCalls()).toEqual([['cancel_clipboard_clear', null]]);
  });
});
