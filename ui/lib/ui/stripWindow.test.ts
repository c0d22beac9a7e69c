import { describe, expect, it } from 'vitest';
import { stripWindow } from './stripWindow';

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
