import { describe, expect, it } from 'vitest';
import { breachLine, type BreachState } from './breachLine';

const base: BreachState = { enabled: true, inProgress: false, done: 0, total: 0, breached: 0, unchecked: 0 };

describe('breachLine', () => {
  it.each<[string, Partial<BreachState>, ReturnType<typeof breachLine>]>([
    ['off', { enabled: false, inProgress: true, breached: 2 }, null],
    ['nothing found', {}, null],
    ['checking, total not known yet', { inProgress: true }, { kind: 'checking', done: 0, total: null }],
    ['checking', { inProgress: true, done: 3, total: 8, breached: 1 }, { kind: 'checking', done: 3, total: 8 }],
    ['breached', { breached: 2 }, { kind: 'found', parts: [{ key: 'audit.summary.breached', count: 2 }] }],
    ['unchecked', { unchecked: 4 }, { kind: 'found', parts: [{ key: 'audit.breached.unchecked', count: 4 }] }],
    [
      'both, breached first',
      { breached: 1, unchecked: 3 },
      {
        kind: 'found',
        parts: [
          { key: 'audit.summary.breached', count: 1 },
          { key: 'audit.breached.unchecked', count: 3 },
        ],
      },
    ],
  ])('%s', (_, over, expected) => {
    expect(breachLine({ ...base, ...over })).toEqual(expected);
  });
});
