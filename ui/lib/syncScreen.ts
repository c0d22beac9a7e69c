// Rules of the sync screen and its dialogs kept out of the components: the
// last-sync line, the timer that arms the blind replace, and reading the Drive
// vault another device wrote.

import type { VaultPayload } from '../stores/vault';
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

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * A decrypted Drive vault in the shape the comparison, the merge wizard and
 * the merge commit read. Another device, maybe another version, wrote it: a
 * missing list, missing settings and missing categories count as empty.
 * Null when the answer is no vault at all. The records are kept as they came.
 */
export function readableDrivePayload(answer: unknown): VaultPayload | null {
  if (!isObject(answer)) return null;
  const settings = isObject(answer.settings) ? answer.settings : {};
  return {
    ...answer,
    entries: Array.isArray(answer.entries) ? answer.entries : [],
    notes: Array.isArray(answer.notes) ? answer.notes : [],
    settings: { ...settings, categories: Array.isArray(settings.categories) ? settings.categories : [] },
    masterPasswordChangedAt: typeof answer.masterPasswordChangedAt === 'number' ? answer.masterPasswordChangedAt : null,
  } as VaultPayload;
}

/** The first-connection steps that can come back after the sync screen is redrawn. */
export type ResumableStep = 'password' | 'force-replace';

/**
 * Where a redrawn first-connection dialog starts: the comparison needs the Drive
 * password, which is never kept outside the dialog, so it goes back to asking.
 */
export function resumableStep(step: 'password' | 'force-replace' | 'choose'): ResumableStep {
  return step === 'force-replace' ? 'force-replace' : 'password';
}
