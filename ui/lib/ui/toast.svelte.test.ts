import { afterEach, describe, expect, it, vi } from 'vitest';
import { holdToasts, releaseToasts, ToastState, toastMs, type Later } from './toast.svelte';

// A clock the test turns by hand.
function manualClock() {
  let now = 0;
  const due: { at: number; run: () => void; live: boolean }[] = [];
  const later: Later = (run, ms) => {
    const job = { at: now + ms, run, live: true };
    due.push(job);
    return () => (job.live = false);
  };
  const advance = (ms: number) => {
    now += ms;
    for (const job of due.filter((j) => j.live && j.at <= now).sort((a, b) => a.at - b.at)) {
      job.live = false;
      job.run();
    }
  };
  return { later, advance, live: () => due.filter((j) => j.live).length };
}

describe('Toast', () => {
  it('shows a line for 1400 ms, a failure marked as such', () => {
    const clock = manualClock();
    const toast = new ToastState({ later: clock.later });
    toast.show('Copied');
    expect(toast.current).toEqual({ text: 'Copied', failed: false });
    toast.show('Copy failed', true);
    expect(toast.current).toEqual({ text: 'Copy failed', failed: true });
    clock.advance(toastMs - 1);
    expect(toast.current).not.toBeNull();
    clock.advance(1);
    expect(toast.current).toBeNull();
  });

  it.each([
    // restart → shown at 600 ms after a second toast at 600, gone at the time given
    [true, 600 + toastMs],
    [false, toastMs],
  ])('restart %s: a second toast at 600 ms goes at %i ms', (restart, goneAt) => {
    const clock = manualClock();
    const toast = new ToastState({ later: clock.later, restart });
    toast.show('one');
    clock.advance(600);
    toast.show('two');
    clock.advance(goneAt - 600 - 1);
    expect(toast.current?.text).toBe('two');
    clock.advance(1);
    expect(toast.current).toBeNull();
  });

  it('clear hides at once; dispose stops every clock and ignores later toasts', () => {
    const clock = manualClock();
    const toast = new ToastState({ later: clock.later, restart: false });
    toast.show('one');
    toast.show('two');
    toast.clear();
    expect([toast.current, clock.live()]).toEqual([null, 0]);
    toast.show('three');
    toast.dispose();
    expect(clock.live()).toBe(0);
    toast.show('four');
    expect(toast.current?.text).toBe('three');
  });

  it('a clock that runs at once leaves nothing pending', () => {
    const toast = new ToastState({ later: (run) => (run(), () => {}) });
    toast.show('now');
    expect(toast.current).toBeNull();
  });

  describe('on the shared clock', () => {
    afterEach(() => {
      releaseToasts();
      vi.useRealTimers();
    });

    it('stays while held, goes on release, and runs on the timer again after', () => {
      vi.useFakeTimers();
      const toast = new ToastState();
      holdToasts();
      toast.show('Copied');
      toast.show('Copied again');
      vi.advanceTimersByTime(10 * toastMs);
      expect(toast.current).toEqual({ text: 'Copied again', failed: false });
      releaseToasts();
      expect(toast.current).toBeNull();
      toast.show('Copied');
      vi.advanceTimersByTime(toastMs - 1);
      expect(toast.current).not.toBeNull();
      vi.advanceTimersByTime(1);
      expect(toast.current).toBeNull();
    });

    it('holds nothing that a toast of its own clock starts', () => {
      const clock = manualClock();
      const toast = new ToastState({ later: clock.later });
      holdToasts();
      toast.show('Copied');
      clock.advance(toastMs);
      expect(toast.current).toBeNull();
    });
  });
});
