import { describe, expect, it } from 'vitest';
import { groupOffset, layoutGroups, rowOffsets, rowSlice, stripWindow, visibleWindow } from './windowing';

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
    [
      0,
      1000,
      0,
      [
        ['A', 0, 2],
        ['B', 0, 3],
        ['C', 0, 1],
      ],
      0,
      0,
    ],
    // The view starts inside B's second row and ends inside its third.
    [250, 80, 0, [['B', 1, 3]], 150, 90],
    // Only B's header is in view: the group is drawn with no rows.
    [150, 20, 0, [['B', 0, 0]], 150, 90],
    [
      250,
      80,
      100,
      [
        ['B', 0, 3],
        ['C', 0, 1],
      ],
      150,
      0,
    ],
    [
      250,
      80,
      101,
      [
        ['A', 1, 2],
        ['B', 0, 3],
        ['C', 0, 1],
      ],
      0,
      0,
    ],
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

// Ten items of 100 px, 10 px apart: item i starts at 110 * i, the strip is 1090 px wide.
const ten = Array(10).fill(100);

describe('stripWindow', () => {
  it.each([
    ['the start, no overscan', 0, 250, 0, null, { first: 0, end: 3, before: 0, after: 1090 - 330 }],
    ['the start, with overscan', 0, 250, 100, null, { first: 0, end: 4, before: 0, after: 1090 - 440 }],
    // View [500, 600): item 4 ends at 540, item 5 spans [550, 650).
    ['the middle', 500, 100, 0, null, { first: 4, end: 6, before: 430, after: 1090 - 660 }],
    ['a gap at the view edge draws nothing extra', 540, 10, 0, null, { first: 5, end: 5 + 1, before: 540, after: 1090 - 660 }],
    ['scrolled past the end keeps the last item', 5000, 100, 0, null, { first: 9, end: 10, before: 980, after: 0 }],
    ['a kept item far off is drawn with its neighbours', 0, 100, 0, 7, { first: 0, end: 9, before: 0, after: 1090 - 990 }],
    ['a kept first item', 500, 100, 0, 0, { first: 0, end: 6, before: 0, after: 1090 - 660 }],
  ])('%s', (_label, left, width, overscan, keep, expected) => {
    expect(stripWindow(ten, 10, left, width, overscan, keep)).toEqual(expected);
  });

  it('keeps the full width with items of differing widths, and answers nothing for no items', () => {
    const widths = [130, 200, 150, 130, 310];
    const w = stripWindow(widths, 10, 200, 200, 0);
    expect(w).toEqual({ first: 1, end: 3, before: 130, after: 130 + 10 + 310 });
    const drawn = widths.slice(w.first, w.end).reduce((a, b) => a + b + 10, 0);
    expect(w.before + 10 + drawn + w.after).toBe(widths.reduce((a, b) => a + b) + 4 * 10);
    expect(stripWindow([], 10, 0, 500, 100)).toEqual({ first: 0, end: 0, before: 0, after: 0 });
  });
});

describe('the windowed slice', () => {
  const offsets = rowOffsets(new Array(1000).fill(50));

  it.each<[string, number, number, number, number]>([
    // top, height, margin → first, end
    ['the top', 0, 500, 100, 0],
    ['the middle', 20_000, 500, 100, 398],
    ['past the end', 80_000, 500, 100, 1000],
  ])('at %s only the rows near the view', (_, top, height, margin, first) => {
    const s = rowSlice(offsets, top, height, margin);
    expect(s.first).toBe(first);
    expect(s.end - s.first).toBeLessThanOrEqual(Math.ceil((height + 2 * margin) / 50) + 1);
    expect(s.before).toBe(s.first * 50);
    expect(s.after).toBe((1000 - s.end) * 50);
  });

  it('rows of different heights: the row under the view top is the first drawn', () => {
    const o = rowOffsets([30, 200, 60, 60, 200]);
    expect(Array.from(o)).toEqual([0, 30, 230, 290, 350, 550]);
    expect(rowSlice(o, 240, 40, 0)).toEqual({ first: 2, end: 3, before: 230, after: 260 });
    expect(rowSlice(o, 0, 10_000, 0)).toEqual({ first: 0, end: 5, before: 0, after: 0 });
    expect(rowSlice(rowOffsets([]), 100, 500, 100)).toEqual({ first: 0, end: 0, before: 0, after: 0 });
  });
});
