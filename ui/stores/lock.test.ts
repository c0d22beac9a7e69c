import { describe, expect, it, vi } from 'vitest';
import { lockShortcut, lockVaultNow, type LockDeps } from './lock';
import { type VaultLockOptions } from './vault.svelte';
import { UnsavedChangesError } from './vaultErrors';

const label = (o?: VaultLockOptions) => (o?.keepUnsaved ? 'lock(keep)' : o?.discardUnsaved ? 'lock(discard)' : 'lock');

function deps(over: Partial<LockDeps> & { failFirstLock?: boolean } = {}) {
  const log: string[] = [];
  let failed = false;
  const d: LockDeps = {
    clearClipboard: async () => void log.push('clipboard'),
    lock: async (o) => {
      log.push(label(o));
      if (over.failFirstLock && !failed && !o?.discardUnsaved && !o?.keepUnsaved) {
        failed = true;
        throw new UnsavedChangesError();
      }
    },
    goLogin: () => void log.push('login'),
    askDiscard: async () => (log.push('ask'), true),
    ...over,
  };
  return { d, log };
}

describe('lockVaultNow', () => {
  it('locks while the clipboard clear still runs, and shows the login screen once both are done', async () => {
    let cleared!: () => void;
    const { d, log } = deps({
      clearClipboard: () => new Promise<void>((r) => (log.push('clipboard'), (cleared = () => (log.push('cleared'), r())))),
    });
    const done = lockVaultNow(d);
    await vi.waitFor(() => expect(log).toEqual(['clipboard', 'lock']));
    await Promise.resolve();
    expect(log).toEqual(['clipboard', 'lock']);
    cleared();
    expect(await done).toBe(true);
    expect(log).toEqual(['clipboard', 'lock', 'cleared', 'login']);
  });

  it('clears the clipboard, locks, then shows the login screen', async () => {
    const { d, log } = deps();
    expect(await lockVaultNow(d)).toBe(true);
    expect(log).toEqual(['clipboard', 'lock', 'login']);
  });

  it.each([
    ['Discard', async () => true, ['clipboard', 'lock', 'lock(discard)', 'login'], true],
    ['Cancel', async () => false, ['clipboard', 'lock'], false],
    ['a failing dialog', async () => Promise.reject(new Error('no dialog')), ['clipboard', 'lock'], false],
  ])('unsaved changes ask first: %s', async (_, askDiscard, expected, locked) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { d, log } = deps({ failFirstLock: true, askDiscard });
    expect(await lockVaultNow(d)).toBe(locked);
    expect(log).toEqual(expected);
  });
});

describe('lockVaultNow, unattended and one at a time', () => {
  it('an unattended lock never asks: it locks even with unsaved changes, keeping them', async () => {
    const { d, log } = deps({ failFirstLock: true });
    expect(await lockVaultNow(d, { unattended: true })).toBe(true);
    expect(log).toEqual(['clipboard', 'lock(keep)', 'login']);
  });

  it('a second call while one runs joins it', async () => {
    let finish!: () => void;
    const { d, log } = deps({ lock: (o) => new Promise<void>((r) => (log.push(label(o)), (finish = r))) });
    const first = lockVaultNow(d);
    const second = lockVaultNow(d);
    await Promise.resolve();
    finish();
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(log).toEqual(['clipboard', 'lock', 'login']);
  });

  it.each([
    // answer given to the open question afterwards → what the first caller hears
    ['Cancel', false],
    ['Discard', true],
  ])('the idle lock overtakes an open question; answering "%s" later changes nothing', async (_, answer) => {
    let reply!: (v: boolean) => void;
    const { d, log } = deps({ failFirstLock: true, askDiscard: () => new Promise<boolean>((r) => (log.push('ask'), (reply = r))) });
    const manual = lockVaultNow(d);
    await vi.waitFor(() => expect(log).toContain('ask'));
    expect(await lockVaultNow(d, { unattended: true })).toBe(true);
    expect(log).toEqual(['clipboard', 'lock', 'ask', 'lock(keep)', 'login']);
    reply(answer);
    expect(await manual).toBe(true);
    expect(log).toEqual(['clipboard', 'lock', 'ask', 'lock(keep)', 'login']);
  });

  it('the idle lock arriving while a lock saves turns its question off', async () => {
    let fail!: () => void;
    const { d, log } = deps({
      lock: (o) => {
        log.push(label(o));
        return o ? Promise.resolve() : new Promise<void>((_, reject) => (fail = () => reject(new UnsavedChangesError())));
      },
    });
    const manual = lockVaultNow(d);
    await vi.waitFor(() => expect(log).toContain('lock'));
    const idle = lockVaultNow(d, { unattended: true });
    fail();
    expect(await Promise.all([manual, idle])).toEqual([true, true]);
    expect(log).toEqual(['clipboard', 'lock', 'lock(keep)', 'login']);
  });
});

describe('lockShortcut', () => {
  type Init = Partial<KeyboardEvent>;
  function setup(apple = false, unlocked = true) {
    const target = new EventTarget();
    const lockNow = vi.fn(async () => {});
    const stop = lockShortcut({ target: target as never, apple: () => apple, unlocked: () => unlocked, lockNow });
    const press = (init: Init) => {
      const e = new KeyboardEvent('keydown', { code: 'KeyL', shiftKey: true, cancelable: true, ...init });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    return { lockNow, press, stop };
  }

  it.each<[string, Init, boolean, boolean]>([
    ['Ctrl+Shift+L', { ctrlKey: true }, false, true],
    ['Ctrl+Shift+L on another layout (key position counts)', { ctrlKey: true, key: 'ф' }, false, true],
    ['Ctrl+Alt+Shift+L', { ctrlKey: true, altKey: true }, false, false],
    ['Ctrl+Meta+Shift+L', { ctrlKey: true, metaKey: true }, false, false],
    ['Ctrl+L', { ctrlKey: true, shiftKey: false }, false, false],
    ['a held-down repeat', { ctrlKey: true, repeat: true }, false, false],
    ['Command+Shift+L on Linux', { metaKey: true }, false, false],
    ['Command+Shift+L on an Apple host', { metaKey: true }, true, true],
    ['Ctrl+Shift+L on an Apple host', { ctrlKey: true }, true, false],
  ])('%s', async (_, init, apple, locks) => {
    const { lockNow, press } = setup(apple);
    expect(press(init)).toBe(locks);
    expect(lockNow).toHaveBeenCalledTimes(locks ? 1 : 0);
  });

  it('does nothing while locked and leaves the key its default action', () => {
    const { lockNow, press } = setup(false, false);
    expect(press({ ctrlKey: true })).toBe(false);
    expect(lockNow).not.toHaveBeenCalled();
  });

  it('a second press while a lock runs starts no second lock', async () => {
    const { lockNow, press, stop } = setup();
    let finish!: () => void;
    lockNow.mockImplementationOnce(() => new Promise<void>((r) => (finish = r)));
    press({ ctrlKey: true });
    press({ ctrlKey: true });
    expect(lockNow).toHaveBeenCalledTimes(1);
    finish();
    await Promise.resolve();
    await Promise.resolve();
    press({ ctrlKey: true });
    expect(lockNow).toHaveBeenCalledTimes(2);
    stop();
    press({ ctrlKey: true });
    expect(lockNow).toHaveBeenCalledTimes(2);
  });
});
