import { describe, expect, it, vi } from 'vitest';
import { holdUntilShown, pageStart, SHOW_LIMIT_MS, type HoldDeps } from './pageStart';

describe('pageStart', () => {
  it.each([
    ['', 'fresh'],
    ['#locked', 'locked'],
    ['#prepared', 'prepared'],
    ['#other', 'fresh'],
    ['#prepared-not', 'fresh'],
  ] as const)('reads %j as %s', (hash, kind) => {
    expect(pageStart(hash)).toBe(kind);
  });
});

function page() {
  const stored = new Map<string, string>();
  const sessionStorage = {
    setItem: (k: string, v: string) => void stored.set(k, v),
    getItem: (k: string) => stored.get(k) ?? null,
  } as unknown as Storage;
  const replaceState = vi.fn();
  const win = {
    location: { hash: '#prepared', pathname: '/index.html', search: '' },
    history: { replaceState },
    sessionStorage,
    __KELVO_SHOW__: undefined,
  } as unknown as HoldDeps['win'];
  let drawn: () => void = () => {};
  const formDrawn = vi.fn(() => new Promise<void>((r) => (drawn = r)));
  const deps: HoldDeps = { win, formDrawn, warmFonts: vi.fn() };
  return { win, deps, stored, replaceState, formDrawn, draw: () => drawn() };
}

describe('holdUntilShown', () => {
  it('starts nothing until shown, then answers once the login form is drawn', async () => {
    const p = page();
    const start = vi.fn(() => Promise.resolve());
    holdUntilShown(start, p.deps);
    expect(start).not.toHaveBeenCalled();
    expect(p.deps.warmFonts).toHaveBeenCalledOnce();
    const show = p.win.__KELVO_SHOW__;
    expect(typeof show).toBe('function');

    let answered: boolean | null = null;
    void show!('[]').then((v) => (answered = v));
    expect(start).toHaveBeenCalledOnce();
    expect(p.formDrawn).toHaveBeenCalledWith(SHOW_LIMIT_MS);
    // A later load of this view is a plain start.
    expect(p.replaceState).toHaveBeenCalledWith(null, '', '/index.html');
    // Shown once: the hook is gone.
    expect(p.win.__KELVO_SHOW__).toBeUndefined();
    await Promise.resolve();
    expect(answered).toBeNull();
    p.draw();
    await vi.waitFor(() => expect(answered).toBe(true));
  });

  it('takes over the kept state of the page before it, and only that', async () => {
    const p = page();
    holdUntilShown(() => Promise.resolve(), p.deps);
    const kept = JSON.stringify([
      ['kelvo.updateDismissed', '1'],
      ['kelvo.loginError', 'error.vault.contentsRefused'],
      ['other', 'x'],
      ['kelvo.bad', 3],
      'not a pair',
    ]);
    const shown = p.win.__KELVO_SHOW__!(kept);
    p.draw();
    await shown;
    expect([...p.stored]).toEqual([
      ['kelvo.updateDismissed', '1'],
      ['kelvo.loginError', 'error.vault.contentsRefused'],
    ]);
  });

  it.each([undefined, '', 'not json', '{"a":1}'])('starts without kept state %j', async (kept) => {
    const p = page();
    const start = vi.fn(() => Promise.resolve());
    holdUntilShown(start, p.deps);
    const shown = p.win.__KELVO_SHOW__!(kept);
    p.draw();
    await expect(shown).resolves.toBe(true);
    expect(start).toHaveBeenCalledOnce();
    expect(p.stored.size).toBe(0);
  });

  it('answers the shell even when the start fails', async () => {
    const p = page();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    holdUntilShown(() => Promise.reject(new Error('boom')), p.deps);
    const shown = p.win.__KELVO_SHOW__!('[]');
    p.draw();
    await expect(shown).resolves.toBe(true);
    await vi.waitFor(() => expect(error).toHaveBeenCalled());
    error.mockRestore();
  });
});
