// The password audit: pure functions over the vault's entries. The strength
// score is passed in so a caller can hand over a memoised one.

import type { Entry } from './records';
import { strengthScore } from './strength';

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

export function reusedEntries<E extends Audited>(
  entries: readonly E[],
  counts: Map<string, number> = passwordReuseCounts(entries),
): E[] {
  return entries.filter((e) => !!e.password && (counts.get(e.password) ?? 0) >= 2);
}

export function issueWeight(issues: readonly AuditIssue[]): number {
  return issues.reduce((sum, i) => sum + weights[i], 0);
}

export function auditReport<E extends Audited>(
  entries: readonly E[],
  breachedIds?: ReadonlySet<string> | null,
  score: ScoreFn = strengthScore,
): AuditReport<E> {
  const reuseCounts = passwordReuseCounts(entries);
  const weak = weakEntries(entries, score);
  const reused = reusedEntries(entries, reuseCounts);
  const short = shortEntries(entries);
  const breached = breachedIds ? entries.filter((e) => breachedIds.has(e.id)) : [];

  const sets = new Map<string, Set<AuditIssue>>();
  const add = (list: readonly E[], issue: AuditIssue) => {
    for (const e of list) {
      const set = sets.get(e.id);
      if (set) set.add(issue);
      else sets.set(e.id, new Set([issue]));
    }
  };
  add(breached, 'breached');
  add(weak, 'weak');
  add(short, 'short');
  add(reused, 'reused');

  // Two entries sharing an id: the later one wins, as a lookup by id would.
  const byId = new Map<string, E>();
  for (const e of entries) byId.set(e.id, e);
  const records: AuditRecord<E>[] = [];
  for (const [id, set] of sets) {
    records.push({ entry: byId.get(id)!, issues: auditIssueOrder.filter((i) => set.has(i)) });
  }
  const weighted = records.map((r) => ({ r, w: issueWeight(r.issues) }));
  weighted.sort((a, b) => b.w - a.w || collator.compare(a.r.entry.name, b.r.entry.name));
  const perEntry = weighted.map((x) => x.r);
  return { weak, reused, short, breached, perEntry, reuseCounts, total: perEntry.length };
}
