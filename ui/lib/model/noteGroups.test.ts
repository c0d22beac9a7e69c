import { describe, expect, it } from 'vitest';
import { filterNotes, groupNotes, noteGroupKey, noteIndexKeys, uncategorisedNoteCount } from './noteGroups';

const note = (title: string, cat: string | null = null, text = '') => ({ id: title, title, text, cat });

describe('noteGroupKey', () => {
  it.each([
    ['apple', 'A'],
    ['  banana ', 'B'],
    ['Zed', 'Z'],
    ['ßtraße', 'SS'],
    ['Élan', '#'],
    ['élan', '#'],
    ['4 digits', '#'],
    ['!bang', '#'],
    ['', '#'],
    ['   ', '#'],
    ['ω omega', '#'],
    ['😀 smile', '#'],
  ])('%j → %s', (title, key) => {
    expect(noteGroupKey(title)).toBe(key);
  });
});

describe('groupNotes', () => {
  it('puts "#" first, groups a and A together and sorts by title inside a group', () => {
    const groups = groupNotes([note('beta'), note('Alpha'), note('9 lives'), note('apple'), note('Élan'), note('!x'), note('')]);
    expect(groups.map((g) => g.key)).toEqual(['#', 'A', 'B']);
    expect(groups[1].notes.map((n) => n.title)).toEqual(['Alpha', 'apple']);
    expect(groups[0].notes.map((n) => n.title).sort()).toEqual(['', '!x', '9 lives', 'Élan'].sort());
  });

  it('leaves the input list in its stored order', () => {
    const list = [note('b'), note('a')];
    groupNotes(list);
    expect(list.map((n) => n.title)).toEqual(['b', 'a']);
  });

  it('ends the index with "#" after the 26 letters', () => {
    expect(noteIndexKeys).toHaveLength(27);
    expect([noteIndexKeys[0], noteIndexKeys[25], noteIndexKeys[26]]).toEqual(['A', 'Z', '#']);
  });
});

describe('filterNotes', () => {
  const notes = [note('Bank PIN', 'c1', 'secret words'), note('Wifi', null), note('Recovery', 'c2'), { ...note('Old'), cat: undefined }];

  it.each([
    // category, query → titles kept
    [null, '', ['Bank PIN', 'Wifi', 'Recovery', 'Old']],
    ['none', '', ['Wifi', 'Old']],
    ['c1', '', ['Bank PIN']],
    ['gone', '', []],
    [null, '   ', ['Bank PIN', 'Wifi', 'Recovery', 'Old']],
    [null, ' PIN ', ['Bank PIN']],
    [null, 'wifi', ['Wifi']],
    [null, 'secret', []],
    ['c2', 'bank', []],
  ] as const)('category %s, query %j', (category, query, titles) => {
    expect(filterNotes(notes, category, query).map((n) => n.title)).toEqual(titles);
  });

  it('counts notes without a category', () => {
    expect(uncategorisedNoteCount(notes)).toBe(2);
  });
});
