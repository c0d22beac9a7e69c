import { describe, expect, it } from 'vitest';
import { suggestionIndex, suggestionsFor } from './suggestions';

const collator = new Intl.Collator('en');
const offered = (pool: (string | null | undefined)[], value: string) => suggestionsFor(suggestionIndex(pool, collator.compare), value);

describe('suggestions', () => {
  it.each([
    // pool, typed value, offered
    [['a', 'b', 'c', 'd', 'e', 'f', 'g', 'g'], '', ['g', 'a', 'b', 'c', 'd', 'e']],
    [[' Bob ', 'bob', 'BOB', 'alice', 'alice'], '', ['Bob', 'alice']],
    [['zed', 'amy', 'Émile', 'bea'], '', ['amy', 'bea', 'Émile', 'zed']],
    [['alice', 'Alice@x.io', 'bob'], 'ALICE', ['Alice@x.io']],
    [['alice', 'malice', 'bob'], '  lic ', ['alice', 'malice']],
    [['', '   ', null, undefined, 'x'], '', ['x']],
    [['x', 'x'], 'X ', []],
  ])('%j with %j offers %j', (pool, value, expected) => {
    expect(offered(pool, value)).toEqual(expected);
  });

  it('keeps the first-met form of a group and counts every spelling', () => {
    expect(offered(['Zoe', 'adam', 'ZOE', 'zoe '], '')).toEqual(['Zoe', 'adam']);
  });
});
