import { describe, expect, it } from 'vitest';
import { readableDrivePayload } from './drivePayload';

describe('readableDrivePayload', () => {
  const cat = { id: 'c1', label: 'Work', color: 'cat-red' };
  const entry = { id: 'e1', name: 'Mail', used: Number.NaN };

  it.each<[string, unknown, unknown]>([
    ['an empty object', {}, { entries: [], notes: [], settings: { categories: [] }, masterPasswordChangedAt: null }],
    [
      'lists that are not lists',
      { entries: 'x', notes: 7, settings: [] },
      { entries: [], notes: [], settings: { categories: [] }, masterPasswordChangedAt: null },
    ],
    [
      'categories that are no list',
      { entries: [entry], settings: { theme: 'dark', categories: null } },
      {
        entries: [entry],
        notes: [],
        settings: { theme: 'dark', categories: [] },
        masterPasswordChangedAt: null,
      },
    ],
    [
      'a whole vault, kept as it is',
      { entries: [entry], notes: [], settings: { categories: [cat] }, masterPasswordChangedAt: 5, extra: 1 },
      {
        entries: [entry],
        notes: [],
        settings: { categories: [cat] },
        masterPasswordChangedAt: 5,
        extra: 1,
      },
    ],
    ['null', null, null],
    ['a list', [], null],
    ['a text', 'vault', null],
  ])('%s', (_case, answer, expected) => {
    const before = structuredClone(answer);
    expect(readableDrivePayload(answer)).toEqual(expected);
    expect(answer).toEqual(before);
  });

  it('keeps the records themselves', () => {
    const read = readableDrivePayload({ entries: [entry], settings: { categories: [cat] } })!;
    expect([read.entries[0] === (entry as never), read.settings.categories[0] === (cat as never)]).toEqual([true, true]);
  });
});
