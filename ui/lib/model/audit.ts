// The password audit: pure functions over the vault's entries. The strength
// score is passed in so a caller can hand over a memoised one.

import { translate } from '../i18n/translate';
import type { Entry } from './records';
import { strengthScore } from '../strength/strength';

export type AuditIssue = 'breached' | 'weak' | 'short' | 'reused';
export const auditIssueOrder: readonly AuditIssue[] = ['breached', 'weak', 'short', 'reused'];
const weights: Record<AuditIssue, number> = { breached: 8, weak: 4, short: 2, reused: 1 };
// The default locale's comparison, as `localeCompare` gives, made once: a vault may rank thousands of records.
const collator = new Intl.Collator();

export type Audited = Pick<Entry, 'id' | 'name' | 'password'>;
export type ScoreFn = (password: string) => number;

export interface AuditRecord<E extends Audited = Audited> {
  entry: E;
  issues: AuditIssue[];
}

export interface AuditReport<E extends Audited = Audited> {
  weak: E[];
  reused: E[];
  short: E[];
  breached: E[];
  perEntry: AuditRecord<E>[];
  reuseCounts: Map<string, number>;
  total: number;
}

export function isWeakPassword(entry: Pick<Entry, 'password'>, score: ScoreFn = strengthScore): boolean {
  return !!entry.password && score(entry.password) <= 2;
}

export function isShortPassword(entry: Pick<Entry, 'password'>): boolean {
  const n = entry.password?.length ?? 0;
  return n > 0 && n < 8;
}

export function passwordReuseCounts(entries: readonly Pick<Entry, 'password'>[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const e of entries) if (e.password) counts.set(e.password, (counts.get(e.password) ?? 0) + 1);
  return counts;
}

export function weakEntries<E extends Audited>(entries: readonly E[], score: ScoreFn = strengthScore): E[] {
  return entries.filter((e) => isWeakPassword(e, score));
}

export function shortEntries<E extends Audited>(entries: readonly E[]): E[] {
  return entries.filter(isShortPassword);
}

export function reusedEntries<E extends Audited>(entries: readonly E[], counts: Map<string, number> = passwordReuseCounts(entries)): E[] {
  return entries.filter((e) => !!e.password && (counts.get(e.password) ?? 0) >= 2);
}

export function issueWeight(issues: readonly AuditIssue[]): number {
  return issues.reduce((sum, i) => sum + weights[i], 0);
}

// Issue sets as bits in `auditIssueOrder`, with each set's list and weight made once.
const bit: Record<AuditIssue, number> = { breached: 1, weak: 2, short: 4, reused: 8 };
const issuesOfMask = Array.from({ length: 16 }, (_, m) => auditIssueOrder.filter((i) => (m & bit[i]) !== 0));
const weightOfMask = issuesOfMask.map(issueWeight);

/**
 * With `previous`, a record whose entry, issues and reuse count are unchanged
 * is that report's own object, so a view keyed on records redraws only the
 * rows an edit touched.
 */
export function auditReport<E extends Audited>(
  entries: readonly E[],
  breachedIds?: ReadonlySet<string> | null,
  score: ScoreFn = strengthScore,
  previous?: AuditReport<E> | null,
): AuditReport<E> {
  const reuseCounts = passwordReuseCounts(entries);
  const weak: E[] = [];
  const reused: E[] = [];
  const short: E[] = [];
  const breached: E[] = [];
  // Two entries sharing an id: the later one wins, as a lookup by id would.
  const byId = new Map<string, E>();
  for (const e of entries) {
    byId.set(e.id, e);
    if (breachedIds?.has(e.id)) breached.push(e);
    const p = e.password;
    if (!p) continue;
    if (score(p) <= 2) weak.push(e);
    if (p.length < 8) short.push(e);
    if ((reuseCounts.get(p) ?? 0) >= 2) reused.push(e);
  }

  // First added first: the breached, then the weak not yet present, and so on.
  const masks = new Map<string, number>();
  const add = (list: readonly E[], issue: AuditIssue) => {
    for (const e of list) masks.set(e.id, (masks.get(e.id) ?? 0) | bit[issue]);
  };
  add(breached, 'breached');
  add(weak, 'weak');
  add(short, 'short');
  add(reused, 'reused');

  const kept = new Map<E, AuditRecord<E>>();
  if (previous) for (const r of previous.perEntry) kept.set(r.entry, r);
  const sameRecord = (old: AuditRecord<E> | undefined, mask: number): old is AuditRecord<E> => {
    if (!old || old.issues.length !== issuesOfMask[mask].length || old.issues.some((i, k) => i !== issuesOfMask[mask][k])) return false;
    const p = old.entry.password ?? '';
    return (mask & bit.reused) === 0 || previous!.reuseCounts.get(p) === reuseCounts.get(p);
  };
  const weighted: { r: AuditRecord<E>; w: number }[] = [];
  for (const [id, mask] of masks) {
    const entry = byId.get(id)!;
    const old = kept.get(entry);
    weighted.push({ r: sameRecord(old, mask) ? old : { entry, issues: issuesOfMask[mask].slice() }, w: weightOfMask[mask] });
  }
  // Array sort is stable: equal weights and names keep the order above.
  weighted.sort((a, b) => b.w - a.w || collator.compare(a.r.entry.name, b.r.entry.name));
  const perEntry = weighted.map((x) => x.r);
  return { weak, reused, short, breached, perEntry, reuseCounts, total: perEntry.length };
}

/** What the vault store tells of its breach check. */
export interface AuditBreachState {
  enabled: boolean;
  inProgress: boolean;
  completed: boolean;
  failed: boolean;
  /** Entries whose password could not be looked up. */
  unchecked: number;
}

export type AuditBreachStatus = 'off' | 'checking' | 'failed' | 'done';

export function auditBreachStatus(s: AuditBreachState | null | undefined): AuditBreachStatus {
  if (!s || !s.enabled) return 'off';
  if (s.inProgress) return 'checking';
  // A failed lookup leaves passwords unchecked; one that failed after all were known lost nothing.
  if (s.unchecked > 0) return 'failed';
  if (s.completed || s.failed) return 'done';
  // On but not run yet: nothing is known, so nothing may read as clear.
  return 'checking';
}

export interface AuditVerdict {
  /** Strength estimates are still being made: no report yet. */
  pending: boolean;
  breach: AuditBreachStatus;
  /** No issue, every estimate in, and the breach check off or complete. */
  allClear: boolean;
}

export function auditVerdict(report: Pick<AuditReport, 'total'> | null, breach?: AuditBreachState | null): AuditVerdict {
  const status = auditBreachStatus(breach);
  const pending = report === null;
  return { pending, breach: status, allClear: report !== null && report.total === 0 && (status === 'off' || status === 'done') };
}

type Summarised = Pick<AuditReport, 'weak' | 'reused' | 'short' | 'breached' | 'total'>;

/**
 * "All secure", or the non-empty lists' counts (an entry with two issues
 * counts in both). Never "All secure" while estimates are pending (a null
 * report) or while the breach check runs or could not look passwords up.
 */
export function auditSummaryText(report: Summarised | null, breach?: AuditBreachState | null): string {
  if (report === null) return translate('home.health.pending');
  const status = auditBreachStatus(breach);
  const parts: string[] = [];
  for (const [key, list] of [
    ['audit.summary.weak', report.weak],
    ['audit.summary.reused', report.reused],
    ['audit.summary.short', report.short],
    ['audit.summary.breached', report.breached],
  ] as const) {
    if (list.length > 0) parts.push(translate(key, { count: list.length }));
  }
  if (status === 'failed') parts.push(translate('audit.breached.unchecked', { count: breach!.unchecked }));
  else if (status === 'checking' && parts.length === 0) parts.push(translate('audit.breached.checking'));
  if (parts.length === 0) return translate('audit.summary.allSecure');
  return parts.join(', ');
}

/** A flagged row's second line; empty when no part applies. */
export function auditRowSubtitle(record: AuditRecord, reuseCounts: ReadonlyMap<string, number>): string {
  const password = record.entry.password ?? '';
  const has = (issue: AuditIssue) => record.issues.includes(issue);
  const parts: string[] = [];
  if (has('weak')) parts.push(translate('audit.weak.sub', { chars: password.length }));
  else if (has('short')) parts.push(translate('audit.short.sub', { chars: password.length }));
  if (has('reused')) {
    const others = (reuseCounts.get(password) ?? 1) - 1;
    parts.push(others === 1 ? translate('audit.reused.sub.one') : translate('audit.reused.sub.other', { count: others }));
  }
  if (parts.length === 0 && has('breached')) parts.push(translate('audit.breached.sub'));
  return parts.join(' · ');
}

export function auditTagText(issue: AuditIssue): string {
  return translate(`audit.tag.${issue}`);
}
