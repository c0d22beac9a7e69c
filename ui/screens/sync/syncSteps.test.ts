import { describe, expect, it, vi } from 'vitest';
import { armTimer, syncScreenLastSync, type ArmTimers } from './syncSteps';

const now = Date.UTC(2026, 11, 16, 12, 0, 0);
const min = 60_000;

describe('syncScreenLastSync', () => {
  it.each([
    ['null', null, { key: 'sync.lastSync.never' }],
    ['absent', undefined, { key: 'sync.lastSync.never' }],
    ['zero', 0, { key: 'sync.lastSync.never' }],
    ['59,999 ms ago', now - 59_999, { key: 'sync.lastSync.justNow' }],
    ['60,000 ms ago', now - 60_000, { key: 'sync.lastSync.minutes', n: 1 }],
    ['59 min 59 s ago', now - 60 * min + 1_000, { key: 'sync.lastSync.minutes', n: 59 }],
    ['one hour ago', now - 60 * min, { key: 'sync.lastSync.hours', n: 1 }],
    ['23 h 59 min ago', now - (24 * 60 - 1) * min, { key: 'sync.lastSync.hours', n: 23 }],
    ['exactly 24 hours ago', now - 24 * 60 * min, { key: 'sync.lastSync.days', n: 1 }],
    ['ahead of this clock', now + 5 * min, { key: 'sync.lastSync.justNow' }],
  ])('%s', (_name, ms, expected) => {
    expect(syncScreenLastSync(ms, now)).toEqual(expected);
  });
});

/** A hand-driven clock: `advance` fires what falls due. */
function manualTimers(): ArmTimers & { advance(ms: number): void; pending(): number } {
  let at = 0;
  let nextId = 1;
  const due = new Map<number, { when: number; run: () => void }>();
  return {
    setTimeout: (run, ms) => {
      const id = nextId++;
      due.set(id, { when: at + ms, run });
      return id;
    },
    clearTimeout: (id) => void due.delete(id as number),
    advance(ms) {
      at += ms;
      for (const [id, t] of [...due]) {
        if (t.when <= at) {
          due.delete(id);
          t.run();
        }
      }
    },
    pending: () => due.size,
  };
}

describe('armTimer', () => {
  it('arms at 3,000 ms, not at 2,999', () => {
    const clock = manualTimers();
    const seen = vi.fn();
    armTimer(seen, undefined, clock).start();
    expect(seen.mock.calls).toEqual([[false]]);
    clock.advance(2_999);
    expect(seen).not.toHaveBeenCalledWith(true);
    clock.advance(1);
    expect(seen.mock.calls.at(-1)).toEqual([true]);
    expect(clock.pending()).toBe(0);
  });

  it('a new start counts from zero again; clear stops the count and disarms', () => {
    const clock = manualTimers();
    let armed = false;
    const timer = armTimer((a) => (armed = a), 3_000, clock);
    timer.start();
    clock.advance(2_000);
    timer.start();
    clock.advance(2_000);
    expect(armed).toBe(false);
    clock.advance(1_000);
    expect(armed).toBe(true);

    timer.start();
    expect(armed).toBe(false);
    timer.clear();
    clock.advance(10_000);
    expect([armed, clock.pending()]).toEqual([false, 0]);
  });
});
