import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { flushSync } from 'svelte';
import type { FakeInvoke } from '../testing/fake-invoke';

const fake = vi.hoisted(() => ({ current: null as FakeInvoke | null }));
vi.mock('../lib/ipc', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.current!.invoke(cmd, args),
  listen: (event: string, h: never) => (fake.current ? fake.current.listen(event, h) : Promise.resolve(async () => {})),
}));

import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { button, cleanup, click, render } from '../testing/screen';
import { navStore } from '../stores/nav';
import { newVaultPayload, saveDebounceMs, vaultStore } from '../stores/vault';
import UnlockedScreen from './UnlockedScreen.svelte';

let native: Fake;

beforeEach(async () => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  native.on('vault_unlock', () => ({ payload: newVaultPayload(), kdfUpgraded: false }));
  native.on('biometric_enrolled', () => false);
  await vaultStore.unlock('master');
  await vi.advanceTimersByTimeAsync(0);
  navStore.go('home', null, { replace: true });
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// A change whose save keeps failing, as with a full disk.
async function unsavedChange() {
  native.fail('vault_save', 'write tmp: disk full');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vaultStore.createNote({ title: 'kept in memory only' });
  await vi.advanceTimersByTimeAsync(saveDebounceMs);
  expect(vaultStore.saveFailed).toBe(true);
}

async function pressLock(root: HTMLElement) {
  click(button(root, 'Lock vault'));
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

// For each lock call: whether it accepted losing unsaved changes.
const discards = (lock: MockInstance<typeof vaultStore.lock>) => lock.mock.calls.map((c) => c[0]?.discardUnsaved === true);
const dialogs = () => native.of('shell:dialog|message');
const alertShown = (root: HTMLElement) => root.querySelector('[role="alert"]')?.textContent?.trim() ?? null;

describe('UnlockedScreen Lock', () => {
  it('locks and goes to the login screen without asking when everything is saved', async () => {
    const lock = vi.spyOn(vaultStore, 'lock');
    const root = render(UnlockedScreen);
    await pressLock(root);
    expect(discards(lock)).toEqual([false]);
    expect(dialogs()).toEqual([]);
    expect([vaultStore.unlocked, navStore.screen]).toEqual([false, 'login']);
  });

  it.each([
    // pressed button → discarding lock calls, unlocked, screen
    ['Cancel', [false], true, 'home'],
    ['Lock and discard', [false, true], false, 'login'],
  ])('with unsaved changes asks first; "%s" → locks %j, unlocked %s, on %s', async (pressed, locks, unlocked, screen) => {
    await unsavedChange();
    const lock = vi.spyOn(vaultStore, 'lock');
    native.hold('shell:dialog|message');
    const root = render(UnlockedScreen);
    await pressLock(root);

    expect(dialogs().map((c) => c.args)).toEqual([
      {
        message: "Your latest changes couldn't be saved. Lock the vault anyway and lose them?",
        title: 'Unsaved changes',
        kind: 'warning',
        buttons: { ok: 'Lock and discard', cancel: 'Cancel' },
      },
    ]);
    // While the question is open the button does nothing more.
    expect(button(root, 'Lock vault').disabled).toBe(true);
    click(button(root, 'Lock vault'));
    await vi.advanceTimersByTimeAsync(0);
    expect(dialogs()).toHaveLength(1);

    dialogs()[0].resolve(pressed);
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(discards(lock)).toEqual(locks);
    expect([vaultStore.unlocked, navStore.screen]).toEqual([unlocked, screen]);
    if (unlocked) {
      // The save-failure notice above every screen already says what is wrong.
      expect(alertShown(root)).toBeNull();
      expect(button(root, 'Lock vault').disabled).toBe(false);
      expect(vaultStore.notes.map((n) => n.title)).toEqual(['kept in memory only']);
    }
  });

  it('stays unlocked and says why when the question cannot be asked', async () => {
    await unsavedChange();
    native.fail('shell:dialog|message', 'dialog already open');
    const lock = vi.spyOn(vaultStore, 'lock');
    const root = render(UnlockedScreen);
    await pressLock(root);
    expect(discards(lock)).toEqual([false]);
    expect([vaultStore.unlocked, navStore.screen]).toEqual([true, 'home']);
    expect(alertShown(root)).toBe("Your latest changes couldn't be saved, so the vault stays unlocked.");
  });
});
