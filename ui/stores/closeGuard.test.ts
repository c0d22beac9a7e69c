import { describe, expect, it, vi } from 'vitest';
import { NavStore } from './nav';
import { closeQuestion } from './closeGuard';

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('closeQuestion', () => {
  it.each([
    // guards' answers → may close
    [[], true],
    [[true, true], true],
    [[true, false], false],
  ])('with guards answering %j the window may close: %s', async (answers, expected) => {
    const nav = new NavStore(null);
    for (const a of answers) nav.registerBackGuard(() => Promise.resolve(a));
    expect(await closeQuestion(() => nav.guardsAllowLeaving())()).toBe(expected);
  });

  it('a second request while the question is open shares it; the next one asks again', async () => {
    const answer = deferred<boolean>();
    const ask = vi.fn(() => answer.promise);
    const mayClose = closeQuestion(ask);
    const first = mayClose();
    const second = mayClose();
    expect(ask).toHaveBeenCalledTimes(1);
    answer.resolve(false);
    expect([await first, await second]).toEqual([false, false]);

    ask.mockImplementation(() => Promise.resolve(true));
    expect(await mayClose()).toBe(true);
    expect(ask).toHaveBeenCalledTimes(2);
  });

  it('keeps the window when the question fails', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const nav = new NavStore(null);
    nav.registerBackGuard(() => Promise.reject(new Error('dialog failed')));
    expect(await closeQuestion(() => nav.guardsAllowLeaving())()).toBe(false);
    expect(await closeQuestion(() => Promise.reject(new Error('boom')))()).toBe(false);
    expect(err).toHaveBeenCalled();
    err.mockRestore();
  });

  it('is what the window offers the shell, consulting the page navigation', async () => {
    const { navStore } = await import('./nav');
    expect(typeof window.__KELVO_MAY_CLOSE__).toBe('function');
    const remove = navStore.registerBackGuard(() => false);
    expect(await window.__KELVO_MAY_CLOSE__!()).toBe(false);
    remove();
    expect(await window.__KELVO_MAY_CLOSE__!()).toBe(true);
  });
});
