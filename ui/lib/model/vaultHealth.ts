// The desktop overview's health figures: a score out of 100 from the number
// of entries and of those with an issue, its gauge colour and its title.

export interface OverviewHealth {
  score: number;
  /** Entries without an issue. */
  sound: number;
  color: string;
  title: { before: string; beforeParams?: Record<string, number>; italic: string; sub: string };
}

export function overviewScore(total: number, issueCount: number): number {
  if (total <= 0) return 100;
  // Math.round rounds halves upwards.
  return Math.max(0, Math.round((100 * (total - issueCount)) / total));
}

export function overviewGaugeColor(score: number): string {
  if (score >= 80) return 'var(--good)';
  if (score >= 50) return 'var(--warn)';
  return 'var(--bad)';
}

export function overviewHealth(total: number, issueCount: number): OverviewHealth {
  const score = overviewScore(total, issueCount);
  let title: OverviewHealth['title'];
  if (total === 0) {
    title = { before: 'desktop.empty.titleEmpty.before', italic: 'desktop.empty.titleEmpty.italic', sub: 'desktop.empty.subEmpty' };
  } else if (issueCount === 0) {
    title = { before: 'desktop.empty.titleSecure.before', italic: 'desktop.empty.titleSecure.italic', sub: 'desktop.empty.subSecure' };
  } else {
    title = {
      before: issueCount === 1 ? 'desktop.empty.titleIssues.one' : 'desktop.empty.titleIssues.other',
      beforeParams: { count: issueCount },
      italic: 'desktop.empty.titleIssues.italic',
      sub: 'desktop.empty.subIssues',
    };
  }
  return { score, sound: Math.max(0, total - issueCount), color: overviewGaugeColor(score), title };
}

/** The dash pattern of a gauge circle of this radius filled to `fraction` (0 to 1). */
export function gaugeDash(radius: number, fraction: number): string {
  const c = 2 * Math.PI * radius;
  return `${fraction * c} ${c}`;
}
