// What the two audit views show above their rows: the breach check's state as
// the vault store tells it, the counter or title line, and the progress bar.

import { type AuditBreachState, type AuditIssue, type AuditReport, type AuditVerdict } from './audit';

export interface AuditBreachView extends AuditBreachState {
  /** Passwords looked up so far, and how many there are (0 until the first progress). */
  done: number;
  total: number;
}

/** The store's side of it, read through its getters only. */
export interface BreachSource {
  readonly settings: { readonly checkBreaches?: boolean };
  readonly breachCheckInProgress: boolean;
  readonly breachCheckCompleted: boolean;
  readonly breachCheckFailed: boolean;
  readonly breachUncheckedEntryIds: ReadonlySet<string>;
  readonly breachProgressDone: number;
  readonly breachProgressTotal: number;
}

export function auditBreachView(store: BreachSource): AuditBreachView {
  return {
    enabled: store.settings.checkBreaches === true,
    inProgress: store.breachCheckInProgress,
    completed: store.breachCheckCompleted,
    failed: store.breachCheckFailed,
    unchecked: store.breachUncheckedEntryIds.size,
    done: store.breachProgressDone,
    total: store.breachProgressTotal,
  };
}

export interface AuditLine {
  key: string;
  params?: Record<string, number>;
}

/**
 * The counter under the full screen's heading, and the pane's large title
 * when not all clear. Without an issue it says why it is not clear yet: the
 * estimates are pending, the breach check could not be done, or it runs.
 */
export function auditCounterLine(report: Pick<AuditReport, 'total'> | null, verdict: AuditVerdict): AuditLine {
  if (verdict.allClear) return { key: 'audit.allClear' };
  if (report === null) return { key: 'home.health.pending' };
  if (report.total === 1) return { key: 'audit.issues.one' };
  if (report.total > 1) return { key: 'audit.issues.other', params: { count: report.total } };
  if (verdict.breach === 'failed') return { key: 'audit.breached.failed' };
  return { key: 'audit.breached.checking' };
}

export interface AuditProgress {
  max: number;
  value: number;
  percent: number;
  /** The total is not known yet. */
  indeterminate: boolean;
  /** "done / total", an ellipsis for a total still 0. */
  countText: string;
}

export function auditProgress(done: number, total: number): AuditProgress {
  const known = total > 0;
  return {
    max: known ? total : 1,
    value: done,
    percent: known ? Math.round((done / total) * 100) : 0,
    indeterminate: !known,
    countText: `${done} / ${known ? total : '…'}`,
  };
}

export type AuditSeverity = 'bad' | 'warn';

export function issueSeverity(issue: AuditIssue): AuditSeverity {
  return issue === 'breached' || issue === 'weak' ? 'bad' : 'warn';
}

/** The row subtitle's colour: "bad" when any issue is breached or weak. */
export function rowSeverity(issues: readonly AuditIssue[]): AuditSeverity {
  return issues.some((i) => issueSeverity(i) === 'bad') ? 'bad' : 'warn';
}

/** A tag's icon; the pane draws short without one. */
export function issueIcon(issue: AuditIssue, variant: 'screen' | 'pane'): 'refresh' | 'lock' | 'alert' | null {
  if (issue === 'reused') return 'refresh';
  if (issue === 'short') return variant === 'screen' ? 'lock' : null;
  return 'alert';
}
