// Locks the vault after five idle minutes. The native timer only says when
// time is up; the page decides, and locks through the one lock path.

import { untrack } from 'svelte';
import { invoke, listen } from '../lib/platform/ipc';
import { lockVaultNow } from './lock';
import { vaultStore } from './vault.svelte';

export const autoLockSecs = 300;
/** Activity re-arms the timer at most this often, so the vault locks 280–300 s after the last one. */
export const rearmThrottleMs = 20_000;
export const activityEvents = ['pointerdown', 'pointermove', 'keydown', 'wheel', 'touchstart', 'scroll'] as const;

export interface AutoLockDeps {
  target?: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
  now?: () => number;
  send?: (cmd: 'auto_lock_arm' | 'auto_lock_cancel', args?: Record<string, unknown>) => Promise<unknown>;
  subscribe?: (event: string, handler: () => void) => Promise<unknown>;
  /** Both read reactive state: the watcher follows them. */
  unlocked?: () => boolean;
  autoLockOn?: () => boolean;
  lockNow?: () => Promise<unknown>;
}

/** Starts watching; answers a stop function (the page never calls it, tests do). */
export function autoLockWatcher(deps: AutoLockDeps = {}): () => void {
  const target = deps.target === undefined ? (typeof window === 'undefined' ? null : window) : deps.target;
  if (target === null) return () => {};
  const now = deps.now ?? Date.now;
  const send = deps.send ?? ((cmd, args) => invoke(cmd, args));
  const subscribe = deps.subscribe ?? ((event, handler) => listen(event, handler));
  const unlocked = deps.unlocked ?? (() => vaultStore.unlocked);
  const autoLockOn = deps.autoLockOn ?? (() => vaultStore.settings.autoLock === true);
  // Nobody may be there to answer a question: this lock never asks.
  const lockNow = deps.lockNow ?? (() => lockVaultNow(undefined, { unattended: true }));

  let listener: (() => void) | null = null;
  let lastArm = 0;

  const report = (line: string) => (e: unknown) => console.error(line, e);
  const arm = () => {
    lastArm = now();
    send('auto_lock_arm', { afterSecs: autoLockSecs }).catch(report('auto_lock_arm failed'));
  };
  const cancel = () => {
    send('auto_lock_cancel').catch(report('auto_lock_cancel failed'));
  };

  const startWatch = () => {
    if (listener !== null) return;
    const onActivity = () => {
      if (unlocked() && autoLockOn() && now() - lastArm >= rearmThrottleMs) arm();
    };
    listener = onActivity;
    for (const name of activityEvents) target.addEventListener(name, onActivity, { passive: true });
    arm();
  };
  const stopWatch = () => {
    // Always, so the page also cancels once at start while still locked.
    cancel();
    lastArm = 0;
    if (listener === null) return;
    for (const name of activityEvents) target.removeEventListener(name, listener);
    listener = null;
  };

  subscribe('vault:auto-lock', () => {
    if (!unlocked() || !autoLockOn()) return;
    lockNow().catch((e: unknown) => console.error('auto-lock failed', e));
  }).catch(() => {
    // Without a native bridge (a plain browser) there is nothing to hear.
  });

  const dispose = $effect.root(() => {
    $effect(() => {
      const watch = unlocked() && autoLockOn();
      untrack(() => (watch ? startWatch() : stopWatch()));
    });
  });
  return () => {
    dispose();
    if (listener !== null) for (const name of activityEvents) target.removeEventListener(name, listener);
    listener = null;
  };
}
