import { describe, expect, it } from 'vitest';
import {
  allSelected,
  hasSelection,
  initialSelection,
  selectedCount,
  selectedOf,
  toggleAll,
  toggleGroup,
  toggleId,
  vaultIsEmpty,
  type ExpandedGroup,
  type ExportGroup,
} from './exportSelection';

const items = (...ids: string[]) => ids.map((id) => ({ id }));
const sorted = (s: ReadonlySet<string>) => [...s].sort();

describe('export selection', () => {
  it.each([
    [0, 0, true],
    [1, 0, false],
    [0, 1, false],
  ])('a vault of %i entries and %i notes is empty: %s', (e, n, empty) => {
    expect(vaultIsEmpty(Array(e).fill({}), Array(n).fill({}))).toBe(empty);
  });

  it('starts with every entry, no note and the entries group open', () => {
    const s = initialSelection(items('a', 'b'));
    expect([sorted(s.entries), sorted(s.notes), s.expanded]).toEqual([['a', 'b'], [], 'entries']);
  });

  it('reads the selection back in vault order and ignores ids the vault no longer holds', () => {
    const vault = items('c', 'a', 'b');
    const chosen = new Set(['b', 'gone', 'c']);
    expect(selectedOf(vault, chosen).map((i) => i.id)).toEqual(['c', 'b']);
    expect(selectedCount(vault, chosen)).toBe(2);
    expect(allSelected(vault, new Set(['a', 'b', 'c', 'gone']))).toBe(true);
    expect(allSelected([], new Set())).toBe(false);
  });

  it('toggles one id, and all of them, without touching its input', () => {
    const five = items('1', '2', '3', '4', '5');
    const all = new Set(five.map((i) => i.id));
    const none = toggleAll(five, all);
    expect([none.size, all.size]).toEqual([0, 5]);
    expect(sorted(toggleAll(five, none))).toEqual(['1', '2', '3', '4', '5']);
    // Some but not all: select all.
    expect(toggleAll(five, new Set(['2'])).size).toBe(5);
    const one = toggleId(none, '3');
    expect([sorted(one), sorted(toggleId(one, '3'))]).toEqual([['3'], []]);
  });

  it.each<[ExpandedGroup, ExportGroup, ExpandedGroup]>([
    ['entries', 'entries', 'none'],
    ['entries', 'notes', 'notes'],
    ['notes', 'entries', 'entries'],
    ['none', 'notes', 'notes'],
  ])('with %s open, pressing %s leaves %s open', (open, pressed, after) => {
    expect(toggleGroup(open, pressed)).toBe(after);
  });

  it('needs at least one ticked record still in the vault to export', () => {
    const entries = items('a');
    const notes = items('n');
    expect(hasSelection({ entries: new Set(), notes: new Set(), expanded: 'none' }, entries, notes)).toBe(false);
    expect(hasSelection({ entries: new Set(['gone']), notes: new Set(), expanded: 'none' }, entries, notes)).toBe(false);
    expect(hasSelection({ entries: new Set(), notes: new Set(['n']), expanded: 'none' }, entries, notes)).toBe(true);
  });
});
