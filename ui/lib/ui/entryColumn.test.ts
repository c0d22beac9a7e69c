import { describe, expect, it } from 'vitest';
import { columnEmptyKey, columnTitleKey, movedRow, rowAt, rowTop, scrollToShow } from './entryColumn';
import { layoutGroups } from './windowing';

describe('column texts by view', () => {
  it.each([
    // view, query → title, empty message
    ['all', '', 'desktop.list.title.all', 'list.empty.none'],
    ['all', 'x ', 'desktop.list.title.all', 'list.empty.search'],
    ['fav', 'x', 'desktop.list.title.pinned', 'list.empty.pinned'],
    ['weak', 'x', 'desktop.list.title.weak', 'list.empty.weak'],
    ['recent', '', 'desktop.list.title.recent', 'list.empty.none'],
    ['recent', 'q', 'desktop.list.title.recent', 'list.empty.search'],
    ['category:c1', '', 'desktop.list.title.all', 'list.empty.none'],
    ['category:none', '', 'desktop.list.title.all', 'list.empty.none'],
    ['audit', '', 'desktop.list.title.all', 'list.empty.none'],
    ['settings', 'q', 'desktop.list.title.all', 'list.empty.search'],
  ])('%s with %j: %s, %s', (view, query, title, empty) => {
    expect([columnTitleKey(view), columnEmptyKey(view, query)]).toEqual([title, empty]);
  });
});

describe('row movement', () => {
  it.each([
    [0, 'ArrowDown', 3, 1],
    [2, 'ArrowDown', 3, 2],
    [1, 'ArrowUp', 3, 0],
    [0, 'ArrowUp', 3, 0],
    [1, 'Home', 3, 0],
    [0, 'End', 3, 2],
    [0, 'ArrowDown', 0, null],
    [1, 'Enter', 3, null],
    [1, 'ArrowRight', 3, null],
  ])('from %i, %s over %i rows → %j', (from, key, count, to) => {
    expect(movedRow(from, key, count)).toBe(to);
  });

  // Two groups: A with 3 rows, B with 2; headers of 30 px, rows of 50 px.
  const layout = layoutGroups(
    [
      { key: 'A', count: 3 },
      { key: 'B', count: 2 },
    ],
    30,
    50,
  );

  it.each([
    [0, 30],
    [2, 130],
    [3, 210],
    [4, 260],
    [5, null],
  ])('row %i sits at %j', (index, top) => {
    expect(rowTop(layout, index)).toBe(top);
  });

  it.each([
    // offset → first row starting there or below (A rows at 30, 80, 130; B header at 180, rows at 210, 260)
    [0, 0],
    [30, 0],
    [31, 1],
    [130, 2],
    [150, 3],
    [200, 3],
    [211, 4],
    [400, 4],
  ])('the first row at or below %i is %i', (offset, index) => {
    expect(rowAt(layout, offset)).toBe(index);
  });

  it('finds no row in an empty list', () => {
    expect(rowAt(layoutGroups([], 30, 50), 0)).toBeNull();
  });

  it.each([
    // scrollTop, view height, row top → new scrollTop
    [0, 100, 30, 0],
    [0, 100, 130, 80],
    [200, 100, 130, 100],
    [100, 100, 130, 100],
    [0, 100, 30, 0],
    [50, 100, 30, 0],
  ])('at %i in a view of %i, a row at %i scrolls to %i', (scrollTop, height, top, to) => {
    expect(scrollToShow(scrollTop, height, top, layout)).toBe(to);
  });
});
