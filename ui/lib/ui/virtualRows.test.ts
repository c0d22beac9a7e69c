import { describe, expect, it } from 'vitest';
import { groupOffset, layoutGroups, visibleWindow } from './virtualRows';

// Header 30 px, rows 60 px: A (2 rows) 0–150, B (3 rows) 150–360, C (1 row) 360–450.
const layout = layoutGroups(
  [
    { key: 'A', count: 2 },
    { key: 'B', count: 3 },
    { key: 'C', count: 1 },
  ],
  30,
  60,
);

describe('layoutGroups', () => {
  it('lays groups end to end', () => {
    expect(layout.groups.map((g) => [g.key, g.top, g.height])).toEqual([
      ['A', 0, 150],
      ['B', 150, 210],
      ['C', 360, 90],
    ]);
    expect(layout.total).toBe(450);
    expect([groupOffset(layout, 'C'), groupOffset(layout, 'Z')]).toEqual([360, null]);
  });
});

describe('visibleWindow', () => {
  it.each([
    // scrollTop, view, overscan → [key, first, end][], before, after
    [0, 100, 0, [['A', 0, 2]], 0, 300],
    [0, 1000, 0, [['A', 0, 2], ['B', 0, 3], ['C', 0, 1]], 0, 0],
    // The view starts inside B's second row and ends inside its third.
    [250, 80, 0, [['B', 1, 3]], 150, 90],
    // Only B's header is in view: the group is drawn with no rows.
    [150, 20, 0, [['B', 0, 0]], 150, 90],
    [250, 80, 100, [['B', 0, 3], ['C', 0, 1]], 150, 0],
    [250, 80, 101, [['A', 1, 2], ['B', 0, 3], ['C', 0, 1]], 0, 0],
    [10_000, 100, 0, [], 450, 0],
  ] as const)('at %d, %d high, overscan %d', (top, view, over, drawn, before, after) => {
    const w = visibleWindow(layout, top, view, over);
    expect(w.groups.map((g) => [g.key, g.first, g.end])).toEqual(drawn);
    expect([w.before, w.after]).toEqual([before, after]);
    // Space above + drawn heights + space below is always the whole list.
    const drawnHeight = w.groups.reduce((s, g) => s + 30 + g.padTop + (g.end - g.first) * 60 + g.padBottom, 0);
    expect(w.before + drawnHeight + w.after).toBe(450);
  });

  it('draws a bounded number of rows for 10,000 entries', () => {
    const groups = Array.from({ length: 26 }, (_, i) => ({ key: String.fromCharCode(65 + i), count: i === 25 ? 10_000 - 25 * 380 : 380 }));
    const big = layoutGroups(groups, 30, 64);
    for (const top of [0, big.total / 2, big.total - 650]) {
      const w = visibleWindow(big, top, 650, 300);
      const rows = w.groups.reduce((s, g) => s + g.end - g.first, 0);
      expect(rows).toBeLessThanOrEqual(Math.ceil((650 + 600) / 64) + 2);
      expect(rows).toBeGreaterThan(0);
    }
  });
});
