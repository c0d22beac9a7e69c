import { describe, expect, it } from 'vitest';
import { greetingKey, healthOf, healthSummary, pinnedEntries, pinnedSubtitle, recentEntries, ringCircumference } from './homeFigures';

const at = (h: number, m: number) => new Date(2026, 2, 5, h, m);
const ids = (...xs: string[]) => xs.map((id) => ({ id }));

describe('greetingKey', () => {
  it.each([
    [at(0, 0), 'home.greeting.morning'],
    [at(11, 59), 'home.greeting.morning'],
    [at(12, 0), 'home.greeting.afternoon'],
    [at(17, 59), 'home.greeting.afternoon'],
    [at(18, 0), 'home.greeting.evening'],
    [at(23, 59), 'home.greeting.evening'],
  ])('%s → %s', (date, key) => {
    expect(greetingKey(date)).toBe(key);
  });
});

describe('health', () => {
  const none = { weak: [], reused: [], short: [], breached: [] };

  it.each([
    // report lists, total → score, summary
    [none, 0, 100, 'Add an entry to get started.'],
    [none, 4, 100, 'All passwords look strong.'],
    [{ ...none, short: ids('1') }, 3, 67, 'Needs attention. 1 to review.'],
    // One entry both weak and reused counts once.
    [{ ...none, weak: ids('1'), reused: ids('1', '2') }, 10, 80, 'Looking good. 2 to review.'],
    [{ ...none, reused: ids('1', '2') }, 2, 0, 'Action recommended. 2 to review.'],
    [{ ...none, breached: ids('1') }, 10, 90, 'Strong overall. 1 to review.'],
    [{ ...none, weak: ids('1', '2', '3', '4'), short: ids('5', '6') }, 10, 40, 'Needs attention. 6 to review.'],
    [{ ...none, weak: ids('1', '2', '3', '4'), short: ids('5', '6', '7') }, 10, 30, 'Action recommended. 7 to review.'],
    // 100 × 1/8 = 12.5: halves go up.
    [{ ...none, weak: ids('1', '2', '3', '4', '5', '6', '7') }, 8, 13, 'Action recommended. 7 to review.'],
  ])('%j of %d → %d, %j', (report, total, score, summary) => {
    const h = healthOf(report as never, total);
    expect(h.score).toBe(score);
    expect(healthSummary(h)).toBe(summary);
  });

  it('counts each tile by its own list', () => {
    expect(healthOf({ ...none, weak: ids('1'), reused: ids('1', '2') } as never, 5)).toEqual({
      total: 5,
      weak: 1,
      reused: 2,
      issues: 2,
      score: 60,
    });
    expect(ringCircumference).toBe(150.79644737231007);
  });
});

describe('recent and pinned', () => {
  it('keeps the last five used, most recent first, ties in stored order', () => {
    const list = [1, 2, 3, 4, 5, 6, 7].map((used) => ({ id: `u${used}`, used }));
    expect(recentEntries(list).map((e) => e.id)).toEqual(['u7', 'u6', 'u5', 'u4', 'u3']);
    const ties = [
      { id: 'a', used: 5 },
      { id: 'b', used: 9 },
      { id: 'c', used: 5 },
      { id: 'd', used: NaN },
    ];
    expect(recentEntries(ties).map((e) => e.id)).toEqual(['b', 'a', 'c', 'd']);
    const crowded = [5, 5, 5, 5, 5, 5, 9].map((used, i) => ({ id: `c${i}`, used }));
    expect(recentEntries(crowded).map((e) => e.id)).toEqual(['c6', 'c0', 'c1', 'c2', 'c3']);
  });

  it('lists favourites in stored order', () => {
    expect(
      pinnedEntries([
        { id: '1', fav: true },
        { id: '2', fav: false },
        { id: '3', fav: true },
      ]).map((e) => e.id),
    ).toEqual(['1', '3']);
  });

  it.each([
    [{ name: 'n', url: '', user: 'ann' }, ''],
    [{ name: 'n', url: 'a'.repeat(25) }, 'a'.repeat(25)],
    [{ name: 'n', url: 'b'.repeat(26) }, `${'b'.repeat(25)}...`],
    [{ name: 'n', type: 'card', cardNumber: '4111111111111111' }, '•••• 1111'],
    [{ name: 'n', type: 'env', envText: 'A=1' }, '1 variable'],
  ])('pinned line of %j is %j', (entry, line) => {
    expect(pinnedSubtitle(entry)).toBe(line);
  });
});
