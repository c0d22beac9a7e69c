import { beforeAll, describe, expect, it, vi } from 'vitest';
import {
  entryMatchesQuery,
  entrySubtitle,
  filterEntries,
  groupEntries,
  groupKey,
  hasSearchText,
  prepareSearchTexts,
  uncategorisedCount,
  type ListFilter,
} from './entrySearch';
import type { Entry } from './records';
import { makeEntry as entry } from '../../testing/entryFixtures';
import { changeSteps } from '../../testing/listChanges';
import { counted } from '../../testing/countedList';
import { noteReplaced } from './listMemo';

const card = (fields: Partial<Entry>) => entry({ type: 'card', ...fields });
const env = (envText: string) => entry({ type: 'env', name: 'Deploy', envText });

describe('entrySubtitle', () => {
  it.each([
    ['login: user first, trimmed', entry({ user: '  ann ', email: 'a@x.org', url: 'x.org' }), 'ann'],
    ['login: email when the user is blank', entry({ user: '   ', email: 'a@x.org', url: 'x.org' }), 'a@x.org'],
    ['login: url last', entry({ url: ' x.org ' }), 'x.org'],
    ['login: nothing', entry({}), ''],
    ['login: absent fields', { name: 'n' } as Entry, ''],
    ['card: last four digits', card({ cardNumber: '4111111111111234' }), '•••• 1234'],
    ['card: fewer than four digits', card({ cardNumber: '12' }), '•••• 12'],
    ['card: no digits', card({ cardNumber: '' }), ''],
    ['card: absent number', card({ cardNumber: undefined }), ''],
    ['card: user is not read', card({ user: 'someone' }), ''],
    ['env: one variable', env('# c\nA=1\n'), '1 variable'],
    ['env: several', env('A=1\nexport B=2\nbad line'), '2 variables'],
    ['env: none', env(''), '0 variables'],
  ])('%s', (_label, e, expected) => {
    expect(entrySubtitle(e)).toBe(expected);
  });
});

describe('entryMatchesQuery', () => {
  const login = entry({
    name: 'GitHub',
    user: 'Octo',
    url: 'github.com',
    email: 'me@mail.org',
    phone: '+44 20',
    password: 'secret',
    notes: 'hidden note',
  });
  const visa = card({
    name: 'Visa',
    cardHolder: 'Ann Smith',
    cardNumber: '4111222233334444',
    cardCvv: '987',
    cardExpiry: '12/34',
    cardPin: '5566',
  });
  const deploy = env('API_TOKEN=value123\n# comment word\nexport DB_HOST=db.internal');

  it.each([
    [login, '', true],
    [login, '   ', true],
    [login, 'git', true],
    [login, '  GITHUB ', true],
    [login, 'octo', true],
    [login, 'mail.org', true],
    [login, '+44', true],
    [login, 'secret', false],
    [login, 'hidden', false],
    // No match across the border of two fields.
    [login, 'hubocto', false],
    [visa, 'ann sm', true],
    [visa, '2222', true],
    [visa, '22 23', true],
    [visa, '3333-4444', true],
    [visa, '4442', false],
    [visa, '987', false],
    [visa, '5566', false],
    [visa, '12/34', false],
    // A query without digits never matches through the number.
    [visa, 'x', false],
    [deploy, 'api_tok', true],
    [deploy, 'db_host', true],
    [deploy, 'value123', false],
    [deploy, 'db.internal', false],
    [deploy, 'comment', false],
    [deploy, 'deploy', true],
  ])('%#: %o matches %j → %s', (e, query, expected) => {
    expect(entryMatchesQuery(e, query)).toBe(expected);
  });

  it('reads digits only from cards', () => {
    expect(entryMatchesQuery(entry({ name: 'n', cardNumber: '1234' }), '1234')).toBe(false);
  });

  it('tests a query holding the field separator field by field', () => {
    expect(entryMatchesQuery(entry({ name: 'a\u0000b' }), 'a\u0000b')).toBe(true);
    expect(entryMatchesQuery(entry({ name: 'a', user: 'b' }), 'a\u0000b')).toBe(false);
  });
});

describe('prepareSearchTexts', () => {
  it('makes the texts in slices on later turns, and stops when told', () => {
    const list = Array.from({ length: 10 }, (_, i) => entry({ name: `n${i}` }));
    const turns: Array<() => void> = [];
    let clock = 0;
    const stop = prepareSearchTexts(list, { schedule: (run) => turns.push(run), now: () => (clock += 1), sliceMs: 3 });
    expect(list.filter(hasSearchText)).toHaveLength(0);
    turns.shift()!();
    const afterOne = list.filter(hasSearchText).length;
    expect(afterOne).toBeGreaterThan(0);
    expect(afterOne).toBeLessThan(10);
    stop();
    turns.shift()!();
    expect(list.filter(hasSearchText)).toHaveLength(afterOne);
    expect(turns).toEqual([]);
    // A query made on a text not made yet makes it then.
    expect(entryMatchesQuery(list[9], 'n9')).toBe(true);
  });
});

describe('filterEntries', () => {
  it('once prepared, the first keystroke reads the texts and letters by place: no record is looked up', () => {
    const list = Array.from({ length: 2_000 }, (_, i) => entry({ id: `k${i}`, name: `Name ${i}` }));
    prepareSearchTexts(list, { schedule: (run) => run(), sliceMs: 1e9 });
    const lookups = vi.spyOn(WeakMap.prototype, 'get');
    try {
      const found = filterEntries(list, { view: 'all', category: null, query: 'name 19' });
      const groups = groupEntries(found);
      expect([found.length, groups.map((g) => g.key), lookups.mock.calls.length < 10]).toEqual([111, ['N'], true]);
    } finally {
      lookups.mockRestore();
    }
  });

  const list = [
    entry({ id: '1', name: 'one', fav: true, password: 'p', strength: 'weak', cat: 'c1' }),
    entry({ id: '2', name: 'two', password: 'p', strength: 'mid', cat: null }),
    entry({ id: '3', name: 'three', password: '', strength: 'weak' }),
    entry({ id: '4', name: 'four', fav: true, password: 'p', strength: 'good', cat: 'c2' }),
    { ...entry({ id: '5', name: 'five', password: 'p', strength: 'mid' }), cat: undefined } as unknown as Entry,
  ];
  const ids = (f: Partial<ListFilter>) => filterEntries(list, { view: 'all', category: null, query: '', ...f }).map((e) => e.id);

  it.each([
    [{}, ['1', '2', '3', '4', '5']],
    [{ view: 'fav' }, ['1', '4']],
    // Stored strength, never recomputed; an empty password is never listed.
    [{ view: 'weak' }, ['1', '2', '5']],
    [{ category: 'none' }, ['2', '3', '5']],
    [{ category: 'c1' }, ['1']],
    [{ view: 'weak', category: 'none' }, ['2', '5']],
    [{ query: 'f' }, ['4', '5']],
    [{ view: 'fav', query: 'f' }, ['4']],
    [{ view: 'fav', query: 'nothing' }, []],
    [{ query: '   ' }, ['1', '2', '3', '4', '5']],
  ] as const)('%j → %j', (f, expected) => {
    expect(ids(f as Partial<ListFilter>)).toEqual(expected);
  });

  it('counts entries without a category, null or absent', () => {
    expect(uncategorisedCount(list)).toBe(3);
  });
});

describe('grouping', () => {
  it.each([
    ['apple', 'A'],
    ['Apple', 'A'],
    ['é', 'É'],
    ['7eleven', '7'],
    ['ßtraße', 'SS'],
    ['', '?'],
    ['😀 smile', '😀'],
    ['ı', 'I'],
  ])('%j goes under %j', (name, key) => {
    expect(groupKey(name)).toBe(key);
  });

  it('keeps stored order inside a group and orders groups by collation', () => {
    const names = ['beta', 'apple', 'élan', '7up', 'Apple', '', 'zed', 'ßx', 'Banana'];
    const groups = groupEntries(names.map((name, i) => entry({ id: String(i), name })));
    const collator = new Intl.Collator();
    const keys = groups.map((g) => g.key);
    expect([...keys].sort(collator.compare)).toEqual(keys);
    expect(new Set(keys)).toEqual(new Set(['B', 'A', 'É', '7', '?', 'Z', 'SS']));
    expect(groups.find((g) => g.key === 'A')!.entries.map((e) => e.name)).toEqual(['apple', 'Apple']);
    expect(groups.find((g) => g.key === 'B')!.entries.map((e) => e.name)).toEqual(['beta', 'Banana']);
    expect(groups.find((g) => g.key === '?')!.entries.map((e) => e.id)).toEqual(['5']);
  });
});

describe('groupEntries by first letter', () => {
  const names = (list: string[]) =>
    groupEntries(list.map((name, i) => ({ name, id: String(i) }))).map((g) => [g.key, g.entries.map((e) => e.name)]);

  it.each([
    [[], []],
    [
      ['beta', 'Alpha', 'apple', 'Bravo'],
      [
        ['A', ['Alpha', 'apple']],
        ['B', ['beta', 'Bravo']],
      ],
    ],
    // an empty name goes under "?"
    [
      ['', 'zed'],
      [
        ['?', ['']],
        ['Z', ['zed']],
      ],
    ],
    // upper-casing by the Unicode mapping, ordering by the locale-aware comparison
    [
      ['émile', 'Zoe', 'eve'],
      [
        ['E', ['eve']],
        ['É', ['émile']],
        ['Z', ['Zoe']],
      ],
    ],
    [
      ['ß', 's'],
      [
        ['S', ['s']],
        ['SS', ['ß']],
      ],
    ],
    // items keep their order inside a group (recent: not by recency)
    [
      ['b3', 'a1', 'b1', 'a2'],
      [
        ['A', ['a1', 'a2']],
        ['B', ['b3', 'b1']],
      ],
    ],
  ])('%j groups as %j', (list, groups) => {
    expect(names(list)).toEqual(groups);
  });
});

describe('groups and filters kept per list', () => {
  // The same code with nothing kept, given copies of the records: results made from scratch.
  let scratch: typeof import('./entrySearch');
  beforeAll(async () => {
    vi.resetModules();
    scratch = await import('./entrySearch');
  });
  // The records themselves, not only their ids: a pin keeps the id.
  const shape = (groups: readonly { key: string; entries: readonly Entry[] }[]) =>
    groups.map((g) => `${g.key}:${g.entries.map((e) => JSON.stringify(e)).join(',')}`);
  const ids = (list: readonly Entry[]) => list.map((e) => JSON.stringify(e)).join(',');

  it('the letter groups after each change are those made from scratch', () => {
    for (const [name, list] of changeSteps()) {
      expect([name, shape(groupEntries(list))]).toEqual([name, shape(scratch.groupEntries(structuredClone(list)))]);
    }
  });

  it('a pin or an edit within a letter leaves every other group the object it was', () => {
    const steps = changeSteps();
    for (const [from, to] of [
      [0, 1],
      [2, 3],
    ]) {
      const before = groupEntries(steps[from][1]);
      const after = groupEntries(steps[to][1]);
      expect([steps[to][0], after.filter((g, i) => g !== before[i]).map((g) => g.key)]).toEqual([
        steps[to][0],
        [groupKey(steps[to][1][to === 1 ? 3 : 0].name)],
      ]);
    }
  });

  it.each<[string, Partial<ListFilter>, Partial<Entry>, string]>([
    ['pinned', { view: 'fav', query: '' }, { fav: true }, 'p0 p7 p1500'],
    ['weak', { view: 'weak', query: '' }, { name: 'Renamed' }, 'p0 p1 p2'],
    ['a category', { category: 'c1', query: '' }, { cat: 'c1' }, 'p1 p1500'],
    ['a query', { query: 'name 1500' }, { user: 'someone' }, 'p1500'],
  ])('after a noted change, the filter of %s reads only the replaced record', (_, over, change, expected) => {
    const plain = Array.from({ length: 2_000 }, (_, i) =>
      entry({
        id: `p${i}`,
        name: `Name ${i}`,
        password: 'pw',
        fav: i % 7 === 0 && i < 10,
        strength: i < 3 ? 'weak' : 'good',
        cat: i === 1 ? 'c1' : null,
      }),
    );
    const made = plain.slice();
    made[1500] = { ...made[1500], ...change };
    const old = counted(plain);
    const next = counted(made);
    noteReplaced(old.list, next.list, [1500]);
    const filter = { view: 'all' as const, category: null, query: '', ...over };
    filterEntries(old.list, filter);
    const before = old.reads();
    const shown = filterEntries(next.list, filter).map((e) => e.id);
    expect([shown.join(' '), old.reads() - before, next.reads()]).toEqual([expected, 0, 1]);
  });

  it.each<[string, Partial<ListFilter>, string[]]>([
    ['a query typed on', {}, ['a', 'al', 'alp', 'al', '']],
    // A digit after letters finds cards by their number that the letters alone did not.
    ['digits after letters', {}, ['a', 'a1', 'a11']],
    ['digits typed on', {}, ['4', '41', '4111 1', '41']],
    ['blanks, then text', {}, [' ', ' a', 'a ', 'ma']],
    ['within pinned', { view: 'fav' }, ['e', 'et', 'eta']],
    ['within a category', { category: 'c2' }, ['b', 'be']],
    ['without a category, among weak', { view: 'weak', category: 'none' }, ['m', 'ma', 'mai']],
  ])('the filter after each change, %s, finds what a pass from scratch finds', (_, over, queries) => {
    for (const [name, list] of changeSteps()) {
      for (const query of queries) {
        const filter = { view: 'all' as const, category: null, query, ...over };
        expect([name, query, ids(filterEntries(list, filter))]).toEqual([
          name,
          query,
          ids(scratch.filterEntries(structuredClone(list), filter)),
        ]);
      }
    }
  });
});
