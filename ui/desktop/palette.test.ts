import { describe, expect, it } from 'vitest';
import { moveActive, noteSnippet, paletteResults, paletteRows } from './palette';
import type { Entry, Note } from '../lib/model/records';
import { makeEntry } from '../testing/entryFixtures';

const note = (id: string, title: string, text = ''): Note => ({ id, title, text, cat: null, created: 1, used: 1 });
const names = (list: readonly { name: string }[]) => list.map((e) => e.name);
const ids = (list: readonly { id: string }[]) => list.map((e) => e.id);

const entries: Entry[] = [
  makeEntry({ name: 'GitHub', user: 'octo' }),
  makeEntry({ name: 'Gmail', url: 'mail.google.com' }),
  makeEntry({ name: 'Bank', user: 'gus' }),
  ...Array.from({ length: 30 }, (_, i) => makeEntry({ name: `Server ${i}` })),
];
const notes: Note[] = [
  note('n1', 'Garage code'),
  note('n2', 'Wifi', 'the text is not searched'),
  ...Array.from({ length: 25 }, (_, i) => note(`s${i}`, `Server note ${i}`)),
];

describe('paletteResults', () => {
  it.each([
    { query: '', entries: names(entries.slice(0, 8)), notes: [] },
    { query: '   ', entries: names(entries.slice(0, 8)), notes: [] },
    { query: 'g', entries: ['GitHub', 'Gmail', 'Bank'], notes: ['n1'] },
    { query: '  GIT ', entries: ['GitHub'], notes: [] },
    { query: 'google', entries: ['Gmail'], notes: [] },
    { query: 'searched', entries: [], notes: [] },
    { query: 'zzz', entries: [], notes: [] },
  ])('"$query" → $entries.length entries, $notes.length notes', (c) => {
    const r = paletteResults(entries, notes, c.query);
    expect(names(r.entries)).toEqual(c.entries);
    expect(ids(r.notes)).toEqual(c.notes);
  });

  it('keeps the first 20 matches of each kind, in stored order', () => {
    const r = paletteResults(entries, notes, 'server');
    expect(names(r.entries)).toEqual(Array.from({ length: 20 }, (_, i) => `Server ${i}`));
    expect(ids(r.notes)).toEqual(Array.from({ length: 20 }, (_, i) => `s${i}`));
  });

  it('with fewer than eight entries lists them all for an empty query', () => {
    expect(names(paletteResults(entries.slice(0, 3), notes, '').entries)).toEqual(['GitHub', 'Gmail', 'Bank']);
  });

  it('stops reading the vault once it has 20 matches', () => {
    const big = Array.from({ length: 10_000 }, (_, i) => makeEntry({ name: `Site ${i}` }));
    // A record past the twentieth match that must never be looked at.
    Object.defineProperty(big, 25, {
      get() {
        throw new Error('read past the limit');
      },
    });
    expect(paletteResults(big, [], 'site').entries).toHaveLength(20);
  });
});

describe('paletteRows', () => {
  it('lists the entries, then the notes', () => {
    const rows = paletteRows(paletteResults(entries, notes, 'g'));
    expect(rows.map((row) => (row.kind === 'entry' ? row.entry.name : row.note.title))).toEqual(['GitHub', 'Gmail', 'Bank', 'Garage code']);
    expect(rows.map((row) => row.kind)).toEqual(['entry', 'entry', 'entry', 'note']);
  });
});

describe('moveActive', () => {
  it.each([
    // index, count, direction → next
    [0, 0, 'down', 0],
    [0, 0, 'up', 0],
    [0, 3, 'down', 1],
    [1, 3, 'down', 2],
    [2, 3, 'down', 2],
    [0, 1, 'down', 0],
    [2, 3, 'up', 1],
    [0, 3, 'up', 0],
    [7, 3, 'down', 2],
  ] as const)('%i of %i, %s → %i', (index, count, direction, next) => {
    expect(moveActive(index, count, direction)).toBe(next);
  });
});

describe('noteSnippet', () => {
  it.each([
    ['', ''],
    ['  \n\t ', ''],
    ['pin 1234', 'pin 1234'],
    ['  line one\n\n  line\ttwo  ', 'line one line two'],
    ['x'.repeat(60), 'x'.repeat(60)],
    ['x'.repeat(100), `${'x'.repeat(60)}…`],
    [`  ${'a '.repeat(40)}`, `${'a '.repeat(30)}…`],
  ])('%j → %j', (text, snippet) => {
    expect(noteSnippet(text)).toBe(snippet);
  });
});
