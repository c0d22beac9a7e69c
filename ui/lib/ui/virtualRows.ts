// Windowing for a grouped list: groups of equal-height rows, each opened by a
// header, laid end to end. Only the groups and rows near the scrolled view are
// drawn; the rest is empty space of the same height, so the scroll bar, the
// offsets of groups not drawn and the sticky headers all stay right.

export interface GroupLayout {
  key: string;
  /** Offset of the group's header from the top of the list. */
  top: number;
  count: number;
  height: number;
}

export interface ListLayout {
  groups: GroupLayout[];
  total: number;
  headerHeight: number;
  rowHeight: number;
}

export function layoutGroups(
  groups: readonly { key: string; count: number }[],
  headerHeight: number,
  rowHeight: number,
): ListLayout {
  let top = 0;
  const laid = groups.map(({ key, count }) => {
    const g = { key, top, count, height: headerHeight + count * rowHeight };
    top += g.height;
    return g;
  });
  return { groups: laid, total: top, headerHeight, rowHeight };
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
  const { groups, headerHeight: hh, rowHeight: rh } = layout;
  const from = Math.max(0, scrollTop - overscan);
  const to = Math.max(from, scrollTop + viewHeight + overscan);
  // The first group that ends below `from`.
  let lo = 0;
  let hi = groups.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (groups[mid].top + groups[mid].height <= from) lo = mid + 1;
    else hi = mid;
  }
  const drawn: DrawnGroup[] = [];
  for (let i = lo; i < groups.length && groups[i].top < to; i++) {
    const g = groups[i];
    const rowsTop = g.top + hh;
    const first = Math.min(g.count, Math.max(0, Math.floor((from - rowsTop) / rh)));
    const end = Math.max(first, Math.min(g.count, Math.ceil((to - rowsTop) / rh)));
    drawn.push({ index: i, key: g.key, first, end, padTop: first * rh, padBottom: (g.count - end) * rh });
  }
  if (drawn.length === 0) return { groups: [], before: layout.total, after: 0 };
  const last = groups[drawn[drawn.length - 1].index];
  return { groups: drawn, before: groups[lo].top, after: layout.total - (last.top + last.height) };
}

/** The offset of a group's header, or null when there is no such group. */
export function groupOffset(layout: ListLayout, key: string): number | null {
  return layout.groups.find((g) => g.key === key)?.top ?? null;
}
