import { describe, expect, it } from 'vitest';
import { gaugeDash, overviewGaugeColor, overviewHealth, overviewScore } from './vaultHealth';

describe('overviewHealth', () => {
  it.each([
    // total, issues → score, sound, colour, title key
    [0, 0, 100, 0, 'var(--good)', 'desktop.empty.titleEmpty.before'],
    [4, 0, 100, 4, 'var(--good)', 'desktop.empty.titleSecure.before'],
    [4, 1, 75, 3, 'var(--warn)', 'desktop.empty.titleIssues.one'],
    [2, 2, 0, 0, 'var(--bad)', 'desktop.empty.titleIssues.other'],
    [8, 1, 88, 7, 'var(--good)', 'desktop.empty.titleIssues.one'],
    // 100 × 1 / 8 = 12.5 rounds up
    [8, 7, 13, 1, 'var(--bad)', 'desktop.empty.titleIssues.other'],
    // more issues than entries never goes below 0
    [2, 3, 0, 0, 'var(--bad)', 'desktop.empty.titleIssues.other'],
  ])('%i entries, %i with issues: %i, sound %i, %s, %s', (total, issues, score, sound, color, before) => {
    const h = overviewHealth(total, issues);
    expect([h.score, h.sound, h.color, h.title.before]).toEqual([score, sound, color, before]);
  });

  it('counts the issues in the title', () => {
    expect(overviewHealth(5, 3).title).toEqual({
      before: 'desktop.empty.titleIssues.other',
      beforeParams: { count: 3 },
      italic: 'desktop.empty.titleIssues.italic',
      sub: 'desktop.empty.subIssues',
    });
    expect(overviewHealth(0, 0).title.sub).toBe('desktop.empty.subEmpty');
  });

  it.each([
    [100, 'var(--good)'],
    [80, 'var(--good)'],
    [79, 'var(--warn)'],
    [50, 'var(--warn)'],
    [49, 'var(--bad)'],
    [0, 'var(--bad)'],
  ])('a score of %i is drawn in %s', (score, color) => {
    expect(overviewGaugeColor(score)).toBe(color);
  });

  it('rounds halves upwards', () => {
    expect([overviewScore(8, 7), overviewScore(200, 1)]).toEqual([13, 100]);
  });
});

describe('gaugeDash', () => {
  it('draws the fraction of the circumference and leaves a whole one as gap', () => {
    expect(gaugeDash(52, 0.75)).toBe(`${0.75 * 326.7256359733385} 326.7256359733385`);
    expect(gaugeDash(36, 1)).toBe('226.1946710584651 226.1946710584651');
  });
});
