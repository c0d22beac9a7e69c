// Under fake timers: lets what is due now and the promise chains after it
// run, then draws, so a test reads the page as a person would next see it.
import { flushSync } from 'svelte';
import { vi } from 'vitest';

export async function settleFakeTimers(): Promise<void> {
  for (let i = 0; i < 4; i++) await vi.advanceTimersByTimeAsync(0);
  flushSync();
}
