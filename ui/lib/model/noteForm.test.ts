import { describe, expect, it } from 'vitest';
import { noteFormCanSave, noteFormChanged, noteFormStart, noteSessionKey } from './noteForm';

const stored = { id: 'n1', title: 'Bank', text: 'PIN 1234', cat: 'c1', created: 1, used: 2 };

describe('noteFormStart', () => {
  it.each([
    ['edit-note', stored, { mode: 'edit', noteId: 'n1', start: { title: 'Bank', text: 'PIN 1234', cat: 'c1' } }],
    ['new-note', stored, { mode: 'new', noteId: null, start: { title: '', text: '', cat: null } }],
    ['new-note', null, { mode: 'new', noteId: null, start: { title: '', text: '', cat: null } }],
    ['edit-note', null, { mode: 'new', noteId: null, start: { title: '', text: '', cat: null } }],
  ] as const)('%s with %j', (screen, item, expected) => {
    expect(noteFormStart(screen, item)).toEqual(expected);
  });
});

describe('noteFormChanged', () => {
  const start = { title: 'Bank', text: 'PIN 1234', cat: 'c1' };
  it.each([
    ['nothing', {}, false],
    ['blanks around the title', { title: '  Bank  ' }, false],
    ['another title', { title: 'Bank 2' }, true],
    ['a blank added to the text', { text: 'PIN 1234 ' }, true],
    ['another category', { cat: null }, true],
  ] as const)('%s', (_, change, changed) => {
    expect(noteFormChanged(start, { ...start, ...change }, false)).toBe(changed);
    expect(noteFormChanged(start, { ...start, ...change }, true)).toBe(false);
  });

  it('a new form counts a blank title as unchanged', () => {
    const empty = { title: '', text: '', cat: null };
    expect(noteFormChanged(empty, { ...empty, title: '   ' }, false)).toBe(false);
    expect(noteFormChanged(empty, { ...empty, text: ' ' }, false)).toBe(true);
  });
});

it('saves only with a title that is not blank, under one key per form', () => {
  expect([' ', '', 'a'].map((title) => noteFormCanSave({ title, text: 'x', cat: null }))).toEqual([false, false, true]);
  expect([noteSessionKey('new', null), noteSessionKey('edit', 'n1')]).toEqual(['note:new', 'note:edit:n1']);
});
