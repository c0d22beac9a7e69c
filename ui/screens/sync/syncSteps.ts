// Rules of the sync screen and its dialogs kept out of the components: the
// last-sync line and the timer that arms the blind replace.

import { lastSyncLabel, type LastSyncLabel } from './syncLabels';

/** The blind replace of the Drive vault can be pressed this long after its step is shown. */
export const forceReplaceArmMs = 3000;

/**
 * The screen's last-sync line: the title bar's rule, except that a zero time
 * (a record that never synced) also reads as never.
 */
export function syncScreenLastSync(lastSyncMs: number | null | undefined, nowMs: number): LastSyncLabel {
  if (lastSyncMs === 0) return { key: 'sync.lastSync.never' };
  return lastSyncLabel(lastSyncMs, nowMs);
}

export interface ArmTimers {
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const realTimers: ArmTimers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface ArmTimer {
  /** Starts from zero: a running count is dropped and `armed` goes back to false. */
  start(): void;
  /** Stops a running count and disarms. */
  clear(): void;
}

/**
 * A confirmation that arms itself `ms` after each start. `onChange` hears every
 * change of the armed state (false on start and clear, true when the time is up).
 */
export function armTimer(onChange: (armed: boolean) => void, ms = forceReplaceArmMs, timers: ArmTimers = realTimers): ArmTimer {
  let handle: unknown = null;
  const clear = () => {
    if (handle !== null) timers.clearTimeout(handle);
    handle = null;
    onChange(false);
  };
  return {
    start() {
      clear();
      handle = timers.setTimeout(() => {
        handle = null;
        onChange(true);
      }, ms);
    },
    clear,
  };
}

/** How the first-connection dialog was left. */
export type FirstConnectExit = 'replaced' | 'disconnected' | 'taken' | 'merging';

/** The first-connection steps that can come back after the sync screen is redrawn. */
export type ResumableStep = 'password' | 'force-replace';

/**
 * Where a redrawn first-connection dialog starts: the comparison needs the Drive
 * password, which is never kept outside the dialog, so it goes back to asking.
 */
export function resumableStep(step: 'password' | 'force-replace' | 'choose'): ResumableStep {
  return step === 'force-replace' ? 'force-replace' : 'password';
}
