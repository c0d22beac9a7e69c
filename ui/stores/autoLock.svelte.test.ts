import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { activityEvents, autoLockWatcher } from './autoLock.svelte';

function setup(start: { unlocked?: boolean; autoLock?: boolean } = {}) {
  const state = $state({ unlocked: start.unlocked ?? false, autoLock: start.autoLock ?? true });
  const target = new EventTarget();
  let clock = 1_000_000;
  const sent: Array<[string, unknown]> = [];
  const handlers: Array<() => void> = [];
  const lockNow = vi.fn(async () => {});
  const stop = autoLockWatcher({
    target: target as never,
    now: () => clock,
    send: async (cmd, args) => void sent.push([cmd, args ?? null]),
    subscribe: async (_event, handler) => void handlers.push(handler),
    unlocked: () => state.unlocked,
    autoLockOn: () => state.autoLock,
    lockNow,
  });
  flushSync();
  const set = (change: Partial<typeof state>) => {
    Object.assign(state, change);
    flushSync();
  };
  const at = (ms: number, event = 'pointermove') => {
    clock = 1_000_000 + ms;
    target.dispatchEvent(new Event(event));
  };
  const arms = () => sent.filter(([c]) => c === 'auto_lock_arm');
  return { state, set, at, sent, arms, handlers, lockNow, stop, tick: (ms: number) => (clock = 1_000_000 + ms) };
}

const stops: Array<() => void> = [];
afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  vi.restoreAllMocks();
});
function watch(start?: Parameters<typeof setup>[0]) {
  const w = setup(start);
  stops.push(w.stop);
  return w;
}

describe('autoLockWatcher', () => {
  it('cancels once at start while locked, arms 300 s on unlock, cancels on lock', () => {
    const w = watch();
    expect(w.sent).toEqual([['auto_lock_cancel', null]]);
    w.set({ unlocked: true });
    expect(w.sent.at(-1)).toEqual(['auto_lock_arm', { afterSecs: 300 }]);
    w.set({ unlocked: false });
    expect(w.sent.at(-1)).toEqual(['auto_lock_cancel', null]);
    // Activity while locked arms nothing.
    w.at(60_000);
    expect(w.arms()).toHaveLength(1);
  });

  it.each<[string, number[], number]>([
    // activity times after the first arm (ms) → arms in all
    ['no activity', [], 1],
    // Last activity 19 s after the arm: the timer set at the arm stands, so it locks 281 s later.
    ['within 20 s of an arm: throttled', [1_000, 19_000], 1],
    ['at 20 s', [20_000], 2],
    ['every 10 s for a minute: one arm each 20 s', [10_000, 20_000, 30_000, 40_000, 50_000, 60_000], 4],
  ])('%s', (_, times, arms) => {
    const w = watch({ unlocked: true });
    for (const t of times) w.at(t);
    expect(w.arms()).toHaveLength(arms);
  });

  it('listens to every activity event', () => {
    const w = watch({ unlocked: true });
    activityEvents.forEach((event, i) => w.at((i + 1) * 20_000, event));
    expect(w.arms()).toHaveLength(1 + activityEvents.length);
  });

  it('autoLock off while unlocked cancels and stops listening; on again arms at once', () => {
    const w = watch({ unlocked: true });
    w.set({ autoLock: false });
    expect(w.sent.at(-1)).toEqual(['auto_lock_cancel', null]);
    w.at(60_000);
    expect(w.arms()).toHaveLength(1);
    w.set({ autoLock: true });
    expect(w.arms()).toHaveLength(2);
  });

  it('the throttle starts over after a stop', () => {
    const w = watch({ unlocked: true });
    w.set({ unlocked: false });
    w.tick(5_000);
    w.set({ unlocked: true });
    w.at(6_000);
    expect(w.arms()).toHaveLength(2);
    w.at(25_000);
    expect(w.arms()).toHaveLength(3);
  });

  it.each([
    // unlocked, autoLock → locks
    [true, true, true],
    [false, true, false],
    [true, false, false],
  ])('vault:auto-lock with unlocked %s and autoLock %s → locks %s', (unlocked, autoLock, locks) => {
    const w = watch({ unlocked, autoLock });
    expect(w.handlers).toHaveLength(1);
    w.handlers[0]();
    expect(w.lockNow).toHaveBeenCalledTimes(locks ? 1 : 0);
  });

  it('a failed arm or cancel is logged and changes nothing else', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const state = $state({ unlocked: false });
    stops.push(
      autoLockWatcher({
        target: new EventTarget() as never,
        send: (cmd) => Promise.reject(`${cmd} down`),
        subscribe: async () => {},
        unlocked: () => state.unlocked,
        autoLockOn: () => true,
        lockNow: async () => {},
      }),
    );
    flushSync();
    state.unlocked = true;
    flushSync();
    await Promise.resolve();
    expect(error.mock.calls.map((c) => [c[0], c[1]])).toEqual([
      ['auto_lock_cancel failed', 'auto_lock_cancel down'],
      ['auto_lock_arm failed', 'auto_lock_arm down'],
    ]);
  });

  it('does nothing in a page without a window', () => {
    const send = vi.fn(async () => {});
    autoLockWatcher({ target: null, send });
    expect(send).not.toHaveBeenCalled();
  });
});

describe('autoLockWatcher with a native timer that runs from the last arm', () => {
  it.each<[string, number, number]>([
    // last activity (ms after unlock) → lock, ms after that activity
    ['untouched', 0, 300_000],
    ['last activity 19 s after an arm', 19_000, 281_000],
    ['last activity 20 s after an arm', 20_000, 300_000],
  ])('%s', (_, activity, lockAfter) => {
    const state = $state({ unlocked: true });
    let clock = 0;
    let deadline: number | null = null;
    const handlers: Array<() => void> = [];
    let lockedAt: number | null = null;
    const target = new EventTarget();
    stops.push(
      autoLockWatcher({
        target: target as never,
        now: () => clock,
        send: async (cmd, args) => {
          deadline = cmd === 'auto_lock_arm' ? clock + (args!.afterSecs as number) * 1000 : null;
        },
        subscribe: async (_e, h) => void handlers.push(h),
        unlocked: () => state.unlocked,
        autoLockOn: () => true,
        lockNow: async () => {
          lockedAt = clock;
          state.unlocked = false;
        },
      }),
    );
    flushSync();
    clock = activity;
    target.dispatchEvent(new Event('keydown'));
    for (clock = activity; lockedAt === null && clock < 1_000_000; clock += 1_000) {
      if (deadline !== null && clock >= deadline) handlers[0]();
    }
    expect(lockedAt! - activity).toBe(lockAfter);
  });
});
