import { describe, expect, it, vi } from 'vitest';
import {
  categoryColors,
  categoryOf,
  entryColorFor,
  entryKind,
  hostnameOf,
  noteMatchesQuery,
  pruneEntryCategories,
  pruneNoteCategories,
  randomCategoryColor,
  strengthLabelFor,
  type Entry,
  type Note,
} from './records';

const cats = [{ id: 'c1', label: 'Personal', color: 'cat-red' }];

describe('hostnameOf', () => {
  it.each([
    ['example.com/login', 'example.com'],
    ['  MAIL.Example.COM  ', 'mail.example.com'],
    ['ftp://files.example.org/pub', 'files.example.org'],
    ['https://bücher.de/x', 'xn--bcher-kva.de'],
    ['http://example.com:8080/a?b', 'example.com'],
    ['exa mple.com', null],
    ['   ', null],
    ['', null],
    [null, null],
    [undefined, null],
  ])('%j → %j', (text, host) => {
    expect(hostnameOf(text)).toBe(host);
  });

  // Addresses near the plain form read without the parser: each answer is the parser's own.
  it.each([
    'https://example.com',
    'http://Sub.Example.COM/login?next=/a#top',
    'https://a-b.c-d.example',
    'https://localhost/',
    'https://example.com./x',
    'https://a..b/',
    'https://-a.example-/',
    'https://192.168.0.1/admin',
    'https://0x7f.1/',
    'https://1.2.3.4a/',
    'https://example.123/',
    'https://example.0x1f/',
    'https://xn--bcher-kva.de/',
    'https://xn--a.com/',
    'https://XN--BCHER-KVA.de/',
    'https://user:pw@example.com/',
    'https://example.com:443/',
    'https://example.com\\evil.org/',
    'https:///example.com',
    'https://exa_mple.com/',
    'https://example.com%2e/',
    'HTTPS://Example.com/',
    'ws://example.com/',
    'https://ex\tample.com/',
    'example.com?q',
    'example.com#frag',
    '10.0.0.1',
    'bücher.de',
  ])('%j as the URL parser reads it', (text) => {
    let expected: string | null;
    try {
      const withScheme = text.includes('://') ? text : `https://${text}`;
      const host = new URL(withScheme).hostname;
      expected = host === '' ? null : host;
    } catch {
      expected = null;
    }
    expect(hostnameOf(text)).toBe(expected);
  });
});

describe('categories', () => {
  it.each([
    ['absent', {}, null],
    ['null', { cat: null }, null],
    ['deleted', { cat: 'gone' }, null],
    ['present', { cat: 'c1' }, cats[0]],
  ])('categoryOf with cat %s', (_name, item, expected) => {
    expect(categoryOf(item, cats)).toEqual(expected);
  });

  it('prunes only ids that name no category, in place', () => {
    const entries = [{ cat: 'gone' }, { cat: 'c1' }, { cat: null }, {}] as unknown as Entry[];
    expect(pruneEntryCategories(entries, cats)).toBe(entries);
    expect(entries.map((e) => e.cat)).toEqual([null, 'c1', null, undefined]);
    const notes = [{ cat: 'gone' }, { cat: 'c1' }] as Note[];
    pruneNoteCategories(notes, cats);
    expect(notes.map((n) => n.cat)).toEqual([null, 'c1']);
  });

  it('picks random colours from the twelve', () => {
    expect(categoryColors).toHaveLength(12);
    const spy = vi.spyOn(Math, 'random');
    try {
      spy.mockReturnValue(0);
      expect(randomCategoryColor()).toBe('cat-red');
      spy.mockReturnValue(0.9999);
      expect(randomCategoryColor()).toBe('cat-slate');
    } finally {
      spy.mockRestore();
    }
  });
});

describe('notes and entries', () => {
  it.each([
    ['  ', true],
    ['BANK', true],
    ['pin', false],
  ])('noteMatchesQuery(%j)', (query, match) => {
    expect(noteMatchesQuery({ title: 'Bank codes', text: 'pin 1234' } as Note, query)).toBe(match);
  });

  it.each([
    [{}, 'password'],
    [{ type: null }, 'password'],
    [{ type: 'card' }, 'card'],
    [{ type: 'env' }, 'env'],
  ])('entryKind(%j) = %s', (entry, kind) => {
    expect(entryKind(entry as { type?: string | null })).toBe(kind);
  });

  it.each([
    ['abc', 'fc-rose'],
    ['abcd', 'fc-grass'],
    ['Mail', 'fc-violet'],
    ['Bank', 'fc-amber'],
    // Blanks add 32 each: a multiple of 8.
    ['  Bank ', 'fc-amber'],
    ['', 'fc-azure'],
    // A character outside the BMP counts its leading surrogate (0xD83D).
    ['😀', 'fc-slate'],
  ])('a new entry named %j gets %s', (name, color) => {
    expect(entryColorFor(name)).toBe(color);
  });

  it('an edited entry keeps its colour', () => {
    expect(entryColorFor('abc', { color: 'fc-teal' })).toBe('fc-teal');
  });

  it.each([
    [0, 'weak'],
    [2, 'weak'],
    [3, 'mid'],
    [4, 'good'],
    [5, 'good'],
  ])('score %i is labelled %s', (score, label) => {
    expect(strengthLabelFor(score)).toBe(label);
  });
});
