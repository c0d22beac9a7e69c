import { describe, expect, it, vi } from 'vitest';
import { NavStore, rootScreens, screens, type NavItem, type Screen } from './nav.svelte';
import { FakeHistoryWindow, settle } from '../testing/fake-history';

const entry: NavItem = { id: 'e1' };
const other: NavItem = { id: 'e2' };

function setup() {
  const win = new FakeHistoryWindow();
  return { win, nav: new NavStore(win) };
}

function deferred() {
  let resolve!: (v: boolean) => void;
  const promise = new Promise<boolean>((r) => (resolve = r));
  return { promise, resolve };
}

function state(nav: NavStore) {
  return { screen: nav.screen, item: nav.item, depth: nav.stackDepth };
}

describe('screens', () => {
  it('has the 23 screens and four roots', () => {
    expect(screens).toHaveLength(23);
    expect(new Set(screens).size).toBe(23);
    expect([...rootScreens]).toEqual(['splash', 'onboarding', 'login', 'home']);
  });

  it('starts on splash with nothing to go back to', () => {
    const { nav } = setup();
    expect([nav.screen, nav.item, nav.previousScreen, nav.onPickPassword, nav.canStepBack]).toEqual(['splash', null, null, null, false]);
  });
});

describe('go', () => {
  it('pushes the current screen unless replacing, and keeps the item when none is given', () => {
    const { nav } = setup();
    nav.go('home', null, { replace: true });
    nav.go('detail', entry);
    nav.go('list');
    expect(state(nav)).toEqual({ screen: 'list', item: entry, depth: 2 });
    nav.go('detail', other);
    expect(nav.item).toBe(other);
    nav.go('login', null, { replace: true });
    expect(state(nav)).toEqual({ screen: 'login', item: other, depth: 0 });
  });

  it('entering gen with go keeps the pick function; any other screen clears it', () => {
    const { nav } = setup();
    const pick = vi.fn();
    nav.go('new');
    nav.openGenerator(pick);
    nav.go('gen');
    expect([nav.previousScreen, nav.onPickPassword]).toEqual(['gen', pick]);
    nav.go('settings');
    expect([nav.previousScreen, nav.onPickPassword]).toEqual([null, null]);
  });
});

describe('back', () => {
  it.each(['home', 'login', 'onboarding', 'splash'] as Screen[])(
    'on the root %s with an empty stack answers false and changes nothing',
    async (root) => {
      const { win, nav } = setup();
      if (root !== 'splash') nav.go(root, entry, { replace: true });
      expect(await nav.back()).toBe(false);
      expect(state(nav)).toEqual({ screen: root, item: root === 'splash' ? null : entry, depth: 0 });
      expect([win.length, win.backCalls]).toEqual([1, 0]);
    },
  );

  it('from a non-root screen reached with replace goes home without an item', async () => {
    const { nav } = setup();
    nav.go('detail', entry, { replace: true });
    expect(await nav.back()).toBe(true);
    expect(state(nav)).toEqual({ screen: 'home', item: null, depth: 0 });
  });

  it('returns to the stacked screen and item', async () => {
    const { nav } = setup();
    nav.go('home', null, { replace: true });
    nav.go('detail', entry);
    nav.go('edit', entry);
    expect(await nav.back()).toBe(true);
    expect(state(nav)).toEqual({ screen: 'detail', item: entry, depth: 1 });
    expect(await nav.back()).toBe(true);
    expect(state(nav)).toEqual({ screen: 'home', item: null, depth: 0 });
    expect(await nav.back()).toBe(false);
  });

  it('from the generator returns to the form with its item and clears the pick function', async () => {
    const { nav } = setup();
    const pick = vi.fn();
    const formPick = vi.fn();
    nav.go('home', null, { replace: true });
    nav.go('edit', entry);
    nav.formPickPwd = formPick;
    nav.openGenerator(pick);
    expect([nav.screen, nav.item, nav.previousScreen, nav.onPickPassword]).toEqual(['gen', entry, 'edit', pick]);
    expect(await nav.back()).toBe(true);
    expect([nav.screen, nav.item, nav.previousScreen, nav.onPickPassword]).toEqual(['edit', entry, null, null]);
    expect(nav.formPickPwd).toBe(formPick);
  });

  it('works without a window, stepping directly', async () => {
    const nav = new NavStore(null);
    nav.go('list');
    expect(await nav.back()).toBe(true);
    expect(nav.screen).toBe('splash');
  });
});

describe('back guards', () => {
  it('are asked in registration order until one refuses', async () => {
    const { nav } = setup();
    const asked: string[] = [];
    nav.registerBackGuard(() => (asked.push('a'), true));
    nav.registerBackGuard(async () => (asked.push('b'), false));
    nav.registerBackGuard(() => (asked.push('c'), true));
    nav.go('list');
    expect(await nav.back()).toBe(false);
    expect(asked).toEqual(['a', 'b']);
  });

  it('a refusal leaves everything as it was and a fresh history entry for the next gesture', async () => {
    const { win, nav } = setup();
    const guard = vi.fn(() => false);
    nav.registerBackGuard(guard);
    nav.go('home', null, { replace: true });
    nav.go('edit', entry);
    const before = win.length;

    expect(await nav.back()).toBe(false);
    expect(state(nav)).toEqual({ screen: 'edit', item: entry, depth: 1 });
    expect([win.length, win.index]).toEqual([before, before - 1]);

    win.gestureBack();
    await settle();
    expect(guard).toHaveBeenCalledTimes(2);
    expect(nav.screen).toBe('edit');
  });

  it('hold the screen while waiting for their answer', async () => {
    const { nav } = setup();
    const answer = deferred();
    nav.registerBackGuard(() => answer.promise);
    nav.go('new');
    const result = nav.back();
    await settle();
    expect(nav.screen).toBe('new');
    answer.resolve(true);
    expect(await result).toBe(true);
    expect(nav.screen).toBe('splash');
  });

  it('stop being asked once removed; a failing guard counts as a refusal', async () => {
    const { nav } = setup();
    const remove = nav.registerBackGuard(() => false);
    nav.go('list');
    remove();
    expect(await nav.back()).toBe(true);

    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    nav.registerBackGuard(() => Promise.reject(new Error('dialog failed')));
    nav.go('list');
    expect(await nav.back()).toBe(false);
    expect(err).toHaveBeenCalled();
    err.mockRestore();
  });
});

describe('history entry', () => {
  it('is one entry however many screens are visited, and back consumes then renews it', async () => {
    const { win, nav } = setup();
    nav.go('onboarding', null, { replace: true });
    expect(win.length).toBe(1);
    nav.go('home', null, { replace: true });
    for (const s of ['list', 'detail', 'edit', 'settings', 'notes'] as Screen[]) nav.go(s, entry);
    nav.openGenerator(() => {});
    expect(win.length).toBe(2);
    expect(win.entries[1]).toEqual({ kelvo: true });

    expect(await nav.back()).toBe(true);
    expect([win.length, win.index]).toEqual([2, 1]);
  });

  it('is not renewed once back has nowhere to go', async () => {
    const { win, nav } = setup();
    nav.go('home', null, { replace: true });
    nav.go('list');
    expect(await nav.back()).toBe(true);
    expect(nav.screen).toBe('home');
    expect(win.index).toBe(0);
    win.gestureBack();
    await settle();
    expect(nav.screen).toBe('home');
  });

  it('the system back gesture steps back in-app', async () => {
    const { win, nav } = setup();
    nav.go('home', null, { replace: true });
    nav.go('detail', entry);
    win.gestureBack();
    await settle();
    expect(state(nav)).toEqual({ screen: 'home', item: null, depth: 0 });
  });

  it('answers every caller waiting on the same history move alike', async () => {
    const { win, nav } = setup();
    const answer = deferred();
    nav.registerBackGuard(() => answer.promise);
    nav.go('home', null, { replace: true });
    nav.go('list');
    const first = nav.back();
    const second = nav.back();
    expect(win.backCalls).toBe(1);
    await settle();
    answer.resolve(true);
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(nav.screen).toBe('home');
  });
});
