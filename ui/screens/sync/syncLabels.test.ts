import { describe, expect, it } from 'vitest';
import { lastSyncLabel } from './syncLabels';

const now = Date.UTC(2026, 11, 16, 12, 0, 0);
const min = 60_000;

describe('lastSyncLabel', () => {
  it.each([
    ['no time', null, { key: 'sync.lastSync.never' }],
    ['an absent time', undefined, { key: 'sync.lastSync.never' }],
    ['a time that is not a number', Number.NaN, { key: 'sync.lastSync.never' }],
    ['this moment', now, { key: 'sync.lastSync.justNow' }],
    ['59 s ago', now - 59_999, { key: 'sync.lastSync.justNow' }],
    ['ahead of this clock', now + 10 * min, { key: 'sync.lastSync.justNow' }],
    ['one minute', now - min, { key: 'sync.lastSync.minutes', n: 1 }],
    ['59 min 59 s', now - 60 * min + 1, { key: 'sync.lastSync.minutes', n: 59 }],
    ['one hour', now - 60 * min, { key: 'sync.lastSync.hours', n: 1 }],
    ['90 minutes', now - 90 * min, { key: 'sync.lastSync.hours', n: 1 }],
    ['just under two hours', now - 120 * min + 1, { key: 'sync.lastSync.hours', n: 1 }],
    ['two hours', now - 120 * min, { key: 'sync.lastSync.hours', n: 2 }],
    ['23 h 59 min', now - (24 * 60 - 1) * min, { key: 'sync.lastSync.hours', n: 23 }],
    ['one day', now - 24 * 60 * min, { key: 'sync.lastSync.days', n: 1 }],
    ['ten and a half days', now - 10.5 * 24 * 60 * min, { key: 'sync.lastSync.days', n: 10 }],
  ])('%s', (_label, last, expected) => {
    expect(lastSyncLabel(last, now)).toEqual(expected);
  });
});
