// The home screen's figures: the greeting, the vault-health score and summary,
// the recent and pinned entries and the pinned cards' second line.

import type { AuditReport } from './audit';
import { entrySubtitle, type Listed } from './entrySearch';
import { translate } from '../i18n/translate';
import { entryKind } from './records';

export type GreetingKey = 'home.greeting.morning' | 'home.greeting.afternoon' | 'home.greeting.evening';

/** By the local hour of `at`. */
export function greetingKey(at: Date): GreetingKey {
  const hour = at.getHours();
  if (hour < 12) return 'home.greeting.morning';
  if (hour < 18) return 'home.greeting.afternoon';
  return 'home.greeting.evening';
}

/** The five most recently used, most recent first; equal times keep stored order. */
export function recentEntries<E extends { readonly used: number }>(entries: readonly E[], count = 5): E[] {
  const used = (e: E) => (Number.isFinite(e.used) ? e.used : -Infinity);
  // One pass keeping the best few: no sort of the whole vault on every change.
  const best: E[] = [];
  for (const e of entries) {
    const t = used(e);
    if (best.length === count && t <= used(best[count - 1])) continue;
    let i = best.length;
    while (i > 0 && used(best[i - 1]) < t) i--;
    best.splice(i, 0, e);
    if (best.length > count) best.pop();
  }
  return best;
}

export function pinnedEntries<E extends { readonly fav?: boolean }>(entries: readonly E[]): E[] {
  return entries.filter((e) => e.fav === true);
}

export interface Health {
  total: number;
  weak: number;
  reused: number;
  /** Entries with at least one issue, each counted once. */
  issues: number;
  score: number;
}

export function healthOf(report: Pick<AuditReport, 'weak' | 'reused' | 'short' | 'breached'>, total: number): Health {
  const ids = new Set<string>();
  for (const list of [report.weak, report.reused, report.short, report.breached]) for (const e of list) ids.add(e.id);
  const issues = ids.size;
  // Math.round takes halves upwards for these positive values.
  const score = total === 0 ? 100 : Math.round((100 * (total - issues)) / total);
  return { total, weak: report.weak.length, reused: report.reused.length, issues, score };
}

export function healthSummary({ total, issues, score }: Health): string {
  if (total === 0) return translate('home.health.empty');
  if (issues === 0) return translate('home.health.allStrong');
  const quality =
    score >= 90
      ? 'home.health.qualityStrong'
      : score >= 70
        ? 'home.health.qualityGood'
        : score >= 40
          ? 'home.health.qualityNeeds'
          : 'home.health.qualityAction';
  const count = issues === 1 ? translate('home.health.toReview.one') : translate('home.health.toReview.other', { count: issues });
  return `${translate(quality)} ${count}`;
}

/** The circumference of the health ring (radius 24). */
export const ringCircumference = 2 * Math.PI * 24;

const pinnedLineMax = 25;

/** A pinned card's second line: a login's url, else the row subtitle; cut after 25 characters. */
export function pinnedSubtitle(entry: Listed): string {
  const line = entryKind(entry) === 'password' ? (typeof entry.url === 'string' ? entry.url : '') : entrySubtitle(entry);
  return line.length > pinnedLineMax ? `${line.slice(0, pinnedLineMax)}...` : line;
}
