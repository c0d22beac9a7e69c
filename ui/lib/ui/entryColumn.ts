// The desktop entry column's rules: its title, empty message and segments by
// view, and where a row sits for keyboard movement.

import type { ListLayout } from './windowing';

export type ColumnTitleKey =
  'desktop.list.title.pinned' | 'desktop.list.title.recent' | 'desktop.list.title.weak' | 'desktop.list.title.all';

export function columnTitleKey(view: string): ColumnTitleKey {
  if (view === 'fav') return 'desktop.list.title.pinned';
  if (view === 'recent') return 'desktop.list.title.recent';
  if (view === 'weak') return 'desktop.list.title.weak';
  return 'desktop.list.title.all';
}

export function columnEmptyKey(
  view: string,
  query: string,
): 'list.empty.pinned' | 'list.empty.weak' | 'list.empty.search' | 'list.empty.none' {
  if (view === 'fav') return 'list.empty.pinned';
  if (view === 'weak') return 'list.empty.weak';
  if (query !== '') return 'list.empty.search';
  return 'list.empty.none';
}

export const columnSegments = [
  { view: 'all', key: 'list.seg.all' },
  { view: 'fav', key: 'list.seg.pinned' },
  { view: 'weak', key: 'list.seg.weak' },
] as const;

/** The row reached from `current` by a key, or null for keys that do not move. */
export function movedRow(current: number, key: string, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return Math.min(count - 1, current + 1);
    case 'ArrowUp':
      return Math.max(0, current - 1);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

/** The offset of the row at this position counted across all groups, or null past the end. */
export function rowTop(layout: ListLayout, index: number): number | null {
  let start = 0;
  for (const g of layout.groups) {
    if (index < start + g.count) return g.top + layout.headerHeight + (index - start) * layout.rowHeight;
    start += g.count;
  }
  return null;
}

/** The first row that starts at or below this offset, counted across all groups; null when there are none. */
export function rowAt(layout: ListLayout, offset: number): number | null {
  let start = 0;
  for (const g of layout.groups) {
    if (offset < g.top + g.height) {
      const within = Math.max(0, Math.ceil((offset - g.top - layout.headerHeight) / layout.rowHeight));
      if (within < g.count) return start + within;
    }
    start += g.count;
  }
  return start > 0 ? start - 1 : null;
}

/**
 * The scroll position that shows a row whole: unchanged when it already is,
 * else the nearest one. The group's sticky header covers the top of the view.
 */
export function scrollToShow(scrollTop: number, viewHeight: number, top: number, layout: ListLayout): number {
  const { rowHeight, headerHeight } = layout;
  if (top - headerHeight < scrollTop) return Math.max(0, top - headerHeight);
  if (top + rowHeight > scrollTop + viewHeight) return top + rowHeight - viewHeight;
  return scrollTop;
}
