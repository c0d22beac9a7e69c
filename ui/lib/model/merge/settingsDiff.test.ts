import { describe, expect, it } from 'vitest';
import type { Category } from '../records';
import { diffSettings, mergeCategories, mergeCategoryLists } from './vaultDiff';
import type { VaultSettings } from '../vault';
import { cat, checkCategoryMerge, settings, frozen } from './diffTestKit';

// ---- settings and categories --------------------------------------------------

describe('diffSettings', () => {
  it.each<[string, Partial<VaultSettings> | null | undefined, Partial<VaultSettings> | null | undefined, unknown[]]>([
    ['equal settings', {}, {}, []],
    [
      'each field, in order',
      { warnUpdates: false, clearClipboard: true, theme: 'dark' },
      {},
      [
        { field: 'clearClipboard', local: true, remote: false },
        { field: 'theme', local: 'dark', remote: 'system' },
        { field: 'warnUpdates', local: false, remote: true },
      ],
    ],
    ['an absent and a stored value', { autoLock: undefined }, {}, [{ field: 'autoLock', local: undefined, remote: true }]],
    ['categories in another order', { categories: [cat('a', 'A'), cat('b', 'B')] }, { categories: [cat('b', 'B'), cat('a', 'A')] }, []],
    [
      'a changed colour',
      { categories: [cat('a', 'A')] },
      { categories: [cat('a', 'A', 'cat-blue')] },
      [{ field: 'categories', local: 1, remote: 1 }],
    ],
    [
      'a renamed category',
      { categories: [cat('a', 'A')] },
      { categories: [cat('a', 'Z')] },
      [{ field: 'categories', local: 1, remote: 1 }],
    ],
    ['one more category', {}, { categories: [cat('c1', 'Work'), cat('c2', 'Home')] }, [{ field: 'categories', local: 1, remote: 2 }]],
    [
      'the same count, other ids',
      { categories: [cat('a', 'A')] },
      { categories: [cat('b', 'A')] },
      [{ field: 'categories', local: 1, remote: 1 }],
    ],
    ['missing categories on Drive', {}, { categories: undefined }, [{ field: 'categories', local: 1, remote: 0 }]],
    ['missing categories on both', { categories: undefined }, { categories: undefined }, []],
    [
      'a repeated id matched twice',
      { categories: [cat('a', 'A'), cat('a', 'A')] },
      { categories: [cat('a', 'A'), cat('b', 'B')] },
      [{ field: 'categories', local: 2, remote: 2 }],
    ],
    [
      'a repeated id on Drive',
      { categories: [cat('a', 'A'), cat('b', 'B')] },
      { categories: [cat('a', 'A'), cat('a', 'A')] },
      [{ field: 'categories', local: 2, remote: 2 }],
    ],
    ['a repeated id on both', { categories: [cat('a', 'A'), cat('a', 'B')] }, { categories: [cat('a', 'B'), cat('a', 'A')] }, []],
  ])('%s', (_, mine, theirs, changed) => {
    const local = frozen(settings(mine ?? {}));
    const remote = frozen(settings(theirs ?? {}));
    expect(diffSettings(local, remote).changed).toEqual(changed);
    // Whichever side is kept, the merged categories are the union by id, less the other side's twins of kept ones.
    for (const [kept, other] of [
      [local, remote],
      [remote, local],
    ])
      checkCategoryMerge(kept.categories, other.categories);
    expect(diffSettings(local, remote).changed).toEqual(changed);
  });

  it('reads missing settings without throwing', () => {
    const local = frozen(settings({ categories: [] }));
    const rows = diffSettings(local, undefined).changed;
    expect(rows.map((r) => r.field)).toEqual(['clearClipboard', 'autoLock', 'theme', 'checkBreaches', 'fetchFavicons', 'warnUpdates']);
    expect(diffSettings(null, null).changed).toEqual([]);
  });
});

describe('mergeCategories', () => {
  // kept, other, merged, the ids left out and the kept one each leads to
  it.each<[string, Category[], Category[], Category[], [string, string][]]>([
    [
      "two fresh vaults' defaults once each",
      [cat('d1', 'Personal', 'cat-blue'), cat('d2', 'Professional', 'cat-violet')],
      [cat('l1', 'Personal', 'cat-blue'), cat('l2', 'Professional', 'cat-violet'), cat('l3', 'Travel')],
      [cat('d1', 'Personal', 'cat-blue'), cat('d2', 'Professional', 'cat-violet'), cat('l3', 'Travel')],
      [
        ['l1', 'd1'],
        ['l2', 'd2'],
      ],
    ],
    [
      'the same label in another colour stays',
      [cat('a', 'Work')],
      [cat('b', 'Work', 'cat-blue')],
      [cat('a', 'Work'), cat('b', 'Work', 'cat-blue')],
      [],
    ],
    ['the same colour with another label stays', [cat('a', 'Work')], [cat('b', 'Home')], [cat('a', 'Work'), cat('b', 'Home')], []],
    [
      'two of one look on the other side both lead to the kept one',
      [cat('a', 'Work')],
      [cat('b', 'Work'), cat('c', 'Work')],
      [cat('a', 'Work')],
      [
        ['b', 'a'],
        ['c', 'a'],
      ],
    ],
    [
      "the kept side's own twins are left alone",
      [cat('a', 'Work'), cat('b', 'Work')],
      [cat('c', 'Work')],
      [cat('a', 'Work'), cat('b', 'Work')],
      [['c', 'a']],
    ],
  ])('%s', (_, kept, other, merged, led) => {
    const result = mergeCategoryLists(frozen(kept), frozen(other));
    expect(result.categories).toEqual(merged);
    expect([...result.keptIds]).toEqual(led);
    checkCategoryMerge(kept, other);
  });

  it.each<[string, Category[] | undefined, Category[] | undefined, Category[]]>([
    ['the union, the kept side first', [cat('a', 'A')], [cat('b', 'B'), cat('a', 'A2', 'cat-blue')], [cat('a', 'A'), cat('b', 'B')]],
    ['the kept side wins', [cat('a', 'Kept', 'cat-blue')], [cat('a', 'Other')], [cat('a', 'Kept', 'cat-blue')]],
    ['nothing kept', undefined, [cat('b', 'B')], [cat('b', 'B')]],
    ['nothing other', [cat('a', 'A')], undefined, [cat('a', 'A')]],
    [
      'a repeated id once',
      [cat('a', 'A'), cat('a', 'A again')],
      [cat('a', 'Other'), cat('b', 'B'), cat('b', 'B2')],
      [cat('a', 'A'), cat('b', 'B')],
    ],
  ])('%s', (_, kept, other, merged) => {
    const k = frozen(kept);
    const o = frozen(other);
    const result = mergeCategories(k, o);
    expect(result).toEqual(merged);
    if (k && k.length > 0) expect(result[0]).toBe(k[0]);
  });
});
