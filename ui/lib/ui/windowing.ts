// Windowing: of a long run of items laid end to end, only those near the
// scrolled view are drawn; the rest is empty space of the same size, so the
// scroll bar and the offsets of what is not drawn stay right. One core (the
// items' start offsets as prefix sums, and two searches over them) serves a
// column of rows, a strip of items with gaps, and a grouped list.

/** Start offsets of items of these sizes laid end to end, each followed by `gap`: one more than the items. */
export function prefixOffsets(sizes: ArrayLike<number>, gap = 0): Float64Array {
  const offsets = new Float64Array(sizes.length + 1);
  for (let i = 0; i < sizes.length; i++) offsets[i + 1] = offsets[i] + sizes[i] + gap;
  return offsets;
}

/** The first item whose far edge (its gap left out) lies beyond `from`; the count when none does. */
export function firstEndingAfter(offsets: ArrayLike<number>, from: number, gap = 0): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] - gap <= from) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The first item from `start` on that begins at or beyond `to`; the count when none does. */
export function firstStartingAt(offsets: ArrayLike<number>, start: number, to: number): number {
  let lo = start;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] < to) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// ---- a column of rows of differing heights ----------------------------------

/** Offsets of rows of these heights laid end to end; one more than the rows, the last the total. */
export function rowOffsets(heights: ArrayLike<number>): Float64Array {
  return prefixOffsets(heights);
}

export interface RowSlice {
  /** Rows drawn: from `first` up to, not including, `end`. */
  first: number;
  end: number;
  /** Empty space above and below the drawn rows. */
  before: number;
  after: number;
}

/** The rows within `margin` pixels of the view [top, top + height), measured from the list's top. */
export function rowSlice(offsets: Float64Array, top: number, height: number, margin: number): RowSlice {
  const rows = offsets.length - 1;
  const total = offsets[rows];
  const from = Math.max(0, top - margin);
  const to = Math.max(from, top + height + margin);
  let first = firstEndingAfter(offsets, from);
  let end = firstStartingAt(offsets, first, to);
  // Past the end (a list that shrank under the scroll position): the last rows.
  if (first === rows && rows > 0) first = end = rows;
  return { first, end, before: offsets[first], after: total - offsets[end] };
}

// ---- a horizontal strip of items with a gap between ---------------------------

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
  if (n === 0) return { first: 0, end: 0, before: 0, after: 0 };
  const at = prefixOffsets(widths, gap);
  // At least one item, so the strip keeps its width.
  let first = Math.min(n - 1, firstEndingAfter(at, left - overscan, gap));
  let end = Math.max(first + 1, firstStartingAt(at, first, left + width + overscan));
  if (keep !== null && keep >= 0 && keep < n) {
    first = Math.min(first, Math.max(0, keep - 1));
    end = Math.max(end, Math.min(n, keep + 2));
  }
  return {
    first,
    end,
    before: first > 0 ? at[first] - gap : 0,
    after: end < n ? at[n] - gap - at[end] : 0,
  };
}

// ---- a grouped list: equal-height rows under a header per group ---------------

export interface GroupLayout {
  key: string;
  /** Offset of the group's header from the top of the list. */
  top: number;
  count: number;
  height: number;
}

export interface ListLayout {
  groups: GroupLayout[];
  /** The groups' tops as prefix sums, one more than the groups. */
  offsets: Float64Array;
  total: number;
  headerHeight: number;
  rowHeight: number;
}

export function layoutGroups(groups: readonly { key: string; count: number }[], headerHeight: number, rowHeight: number): ListLayout {
  const heights = groups.map(({ count }) => headerHeight + count * rowHeight);
  const offsets = prefixOffsets(heights);
  const laid = groups.map(({ key, count }, i) => ({ key, top: offsets[i], count, height: heights[i] }));
  return { groups: laid, offsets, total: offsets[groups.length], headerHeight, rowHeight };
}

export interface DrawnGroup {
  index: number;
  key: string;
  /** Rows drawn: from `first` up to, not including, `end`. */
  first: number;
  end: number;
  /** Empty space inside the group above and below the drawn rows. */
  padTop: number;
  padBottom: number;
}

export interface ListWindow {
  groups: DrawnGroup[];
  /** Empty space above the first drawn group and below the last. */
  before: number;
  after: number;
}

/** The groups and rows within `overscan` pixels of the view [scrollTop, scrollTop + height). */
export function visibleWindow(layout: ListLayout, scrollTop: number, viewHeight: number, overscan: number): ListWindow {
  const { groups, offsets, headerHeight: hh, rowHeight: rh } = layout;
  const from = Math.max(0, scrollTop - overscan);
  const to = Math.max(from, scrollTop + viewHeight + overscan);
  const lo = firstEndingAfter(offsets, from);
  const hi = firstStartingAt(offsets, lo, to);
  const drawn: DrawnGroup[] = [];
  for (let i = lo; i < hi; i++) {
    const g = groups[i];
    const rowsTop = g.top + hh;
    const first = Math.min(g.count, Math.max(0, Math.floor((from - rowsTop) / rh)));
    const end = Math.max(first, Math.min(g.count, Math.ceil((to - rowsTop) / rh)));
    drawn.push({ index: i, key: g.key, first, end, padTop: first * rh, padBottom: (g.count - end) * rh });
  }
  if (drawn.length === 0) return { groups: [], before: layout.total, after: 0 };
  return { groups: drawn, before: offsets[lo], after: layout.total - offsets[hi] };
}

/** The offset of a group's header, or null when there is no such group. */
export function groupOffset(layout: ListLayout, key: string): number | null {
  return layout.groups.find((g) => g.key === key)?.top ?? null;
}
