// What the page shows when the instance lock could not be taken.

import { backendErrorText, translateBackendError } from '../lib/i18n/translate';

const unavailable = 'error.instanceLock.unavailable';

/**
 * The text for a lock the native side could not take for a reason the user
 * has to mend (the data folder or the lock file), with its cause; null for
 * any other failure of the question.
 */
export function instanceLockProblem(error: unknown): string | null {
  const raw = backendErrorText(error);
  if (raw === null || (raw !== unavailable && !raw.startsWith(`${unavailable}|`))) return null;
  return translateBackendError(raw);
}
