// Windowing for a horizontal strip: items of differing widths laid left to
// right with a fixed gap. Only the items near the scrolled view are drawn; the
// rest is empty space of the same width, so the strip scrolls as far as before.

export interface StripWindow {
  /** Items drawn: from `first` up to, not including, `end`. */
  first: number;
  end: number;
  /** Empty space standing for the items left and right of the drawn ones, their gaps included. */
  before: number;
  after: number;
}

/**
 * The items within `overscan` pixels of the view [left, left + width), offsets
 * measured from the first item's left edge. `keep` (an item with the focus) is
 * drawn with its neighbours whatever the view, so the keyboard can step on.
 */
export function stripWindow(
  widths: readonly number[],
  gap: number,
  left: number,
  width: number,
  overscan: number,
  keep: number | null = null,
): StripWindow {
  const n = widths.length;
  const from = left - overscan;
  const to = left + width + overscan;
  const at: number[] = new Array(n + 1);
  at[0] = 0;
  for (let i = 0; i < n; i++) at[i + 1] = at[i] + widths[i] + gap;
  let first = 0;
  while (first < n - 1 && at[first] + widths[first] <= from) first++;
  // At least one item while there are any, so the strip keeps its width.
  let end = Math.min(n, first + 1);
  while (end < n && at[end] < to) end++;
  if (keep !== null && keep >= 0 && keep < n) {
    first = Math.min(first, Math.max(0, keep - 1));
    end = Math.max(end, Math.min(n, keep + 2));
  }
  if (n === 0) return { first: 0, end: 0, before: 0, after: 0 };
  return {
    first,
    end,
    before: first > 0 ? at[first] - gap : 0,
    after: end < n ? at[n] - gap - at[end] : 0,
  };
}
