// The breach-check line of the home screen's health card: progress while the
// check runs, then what it found and what it could not look up.

export interface BreachState {
  enabled: boolean;
  inProgress: boolean;
  done: number;
  total: number;
  breached: number;
  unchecked: number;
}

export type BreachLine =
  { kind: 'checking'; done: number; total: number | null } | { kind: 'found'; parts: { key: string; count: number }[] };

/** Null when there is nothing to say: the check is off, not run, or found nothing. */
export function breachLine(s: BreachState): BreachLine | null {
  if (!s.enabled) return null;
  // The total is unknown until the first progress: an ellipsis, not "0".
  if (s.inProgress) return { kind: 'checking', done: s.done, total: s.total > 0 ? s.total : null };
  const parts: { key: string; count: number }[] = [];
  if (s.breached > 0) parts.push({ key: 'audit.summary.breached', count: s.breached });
  if (s.unchecked > 0) parts.push({ key: 'audit.breached.unchecked', count: s.unchecked });
  return parts.length > 0 ? { kind: 'found', parts } : null;
}
