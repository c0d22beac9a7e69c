// Counts the vault's locks. A native dialog stays on screen across a lock
// (an auto-lock while it waits for an answer); what it was opened for is
// gone by then, so its answer must change nothing.

let epoch = 0;

/** The number of locks so far. */
export function lockEpoch(): number {
  return epoch;
}

/** Called when a session ends: answers to dialogs opened before no longer count. */
export function noteLock(): void {
  epoch += 1;
}

/** The answer of `asked`, or `dismissed` when the vault locked while it was open. */
export async function unlessLockedMeanwhile<T>(asked: Promise<T>, dismissed: T): Promise<T> {
  const opened = epoch;
  const answer = await asked;
  return opened === epoch ? answer : dismissed;
}
