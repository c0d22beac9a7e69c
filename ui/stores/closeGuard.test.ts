import { describe, expect, it, vi } from 'vitest';
import { NavStore } from './nav.svelte';
import { allowClosing, closeQuestion } from './closeGuard';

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

  it('brings a form covered by the generator back before asking; other screens under it stay', async () => {
    const nav = new NavStore(null);
    const asked: string[] = [];
    nav.registerBackGuard(() => (asked.push(nav.screen), nav.screen !== 'new'));
    nav.go('new');
    nav.openGenerator(() => {});
    expect(await allowClosing(nav)).toBe(false);
    expect(nav.screen).toBe('new');
    // The step back from the generator asks too, and the form's own guard lets it pass there.
    expect(asked).toEqual(['gen', 'new']);

    nav.go('home', null, { replace: true });
    nav.openGenerator(null);
    expect(await allowClosing(nav)).toBe(true);
    expect(nav.screen).toBe('gen');
  });
});
