import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeInvoke } from '../../testing/fake-invoke';

const fake = vi.hoisted(() => ({ current: null as FakeInvoke | null }));
vi.mock('../../lib/platform/ipc', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.current!.invoke(cmd, args),
}));

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { FakeClipboard } from '../../testing/fake-clipboard';
import { configureClipboard, resetClipboardForTests } from '../../lib/platform/clipboard';
import {
  answerMask,
  bashExportToast,
  codeMask,
  copyEntryValue,
  customFieldText,
  entryHealth,
  isReused,
  maskCardNumber,
  passwordMask,
  reuseCountsOf,
  sharesPassword,
  shownEmail,
  storedStrengthChip,
} from './entryDetail';
import { parseEnvText } from '../../lib/model/envText';
import { patched } from '../../lib/model/storedLists';

describe('masks', () => {
  it.each([
    // value → password mask, CVV/PIN mask, answer mask (lengths)
    ['', 8, 0, 6],
    ['abc', 8, 3, 6],
    ['abcde', 8, 5, 6],
    ['abcdefghij', 10, 10, 10],
  ])('%j gives %i, %i and %i bullets', (value, pwd, code, answer) => {
    expect([passwordMask(value), codeMask(value), answerMask(value)]).toEqual(['•'.repeat(pwd), '•'.repeat(code), '•'.repeat(answer)]);
  });

  it('masks a card number keeping the last four digits', () => {
    expect(maskCardNumber('4111111111111111')).toBe('•••• •••• •••• 1111');
  });
});

describe('shownEmail', () => {
  it.each([
    [{ email: 'a@x.org', user: 'b@y.org' }, 'a@x.org'],
    [{ email: '', user: 'b@y.org' }, 'b@y.org'],
    [{ email: '', user: 'bob' }, ''],
    [{ email: '', user: '' }, ''],
  ])('%j shows %j', (entry, shown) => {
    expect(shownEmail(entry)).toBe(shown);
  });
});

describe('storedStrengthChip', () => {
  it.each([
    ['good', 'detail.strength.strong', 'var(--good)'],
    ['mid', 'detail.strength.fair', 'var(--warn)'],
    ['weak', 'detail.strength.weak', 'var(--bad)'],
    [undefined, 'detail.strength.weak', 'var(--bad)'],
    ['other', 'detail.strength.weak', 'var(--bad)'],
  ])('%j is %s in %s', (strength, key, color) => {
    expect(storedStrengthChip(strength)).toEqual({ key, color });
  });
});

describe('customFieldText', () => {
  it.each([
    // label, index → row label, copy name, stacked
    ['recovery', 0, 'RECOVERY', 'recovery', false],
    ['', 1, 'FIELD #2', 'field #2', false],
    ['a'.repeat(16), 0, 'A'.repeat(16), 'a'.repeat(16), false],
    ['b'.repeat(17), 0, 'B'.repeat(17), 'b'.repeat(17), true],
    ['straße', 0, 'STRASSE', 'straße', false],
  ])('%j at %i is %j / %j, stacked %s', (label, i, shown, named, stacked) => {
    expect(customFieldText({ label }, i)).toEqual({ label: shown, named, stacked });
  });
});

describe('reuse', () => {
  it('counts a list once and tells a shared password', () => {
    const list = [{ password: 'p' }, { password: 'p' }, { password: 'q' }, { password: '' }, { password: '' }];
    const counts = reuseCountsOf(list);
    expect(reuseCountsOf(list)).toBe(counts);
    expect([isReused('p', counts), isReused('q', counts), isReused('', counts), isReused(undefined, counts)]).toEqual([
      true,
      false,
      false,
      false,
    ]);
    expect(reuseCountsOf([...list])).not.toBe(counts);
  });

  it.each<[string, string | undefined, boolean]>([
    ['a password two entries hold', 'p', true],
    ['a password one entry holds', 'q', false],
    ['an empty password', '', false],
    ['no password', undefined, false],
  ])('tells %s shared as the counts do, counted or not', (_, password, shared) => {
    const list = [{ password: 'p' }, { password: 'q' }, { password: 'p' }, { password: '' }, { password: '' }];
    const walked = sharesPassword(password, list);
    reuseCountsOf(list);
    expect([walked, sharesPassword(password, list), isReused(password, reuseCountsOf(list))]).toEqual([shared, shared, shared]);
  });

  // Records whose password reads are counted, as the store holds them (a list it patches).
  const vault = (passwords: string[]) => {
    let reads = 0;
    const list = passwords.map((p, i) => {
      const record = { id: `e${i}`, fav: false };
      Object.defineProperty(record, 'password', { enumerable: true, get: () => (reads++, p) });
      return record as { id: string; fav: boolean; password: string };
    });
    return { list, reads: () => reads };
  };

  it.each<[string, { fav?: boolean; password?: string }, boolean, number]>([
    // the change, to the record at 1 → shared after it, password reads at most
    ['a pin', { fav: true }, false, 2],
    ['a password that joins another use', { password: 'p0' }, true, 5_000],
    ['a password that leaves its twin', { password: 'new' }, false, 5_000],
  ])('after %s the answer is %j, from the records the store replaced when the passwords stayed', (_, change, shared, most) => {
    const passwords = Array.from({ length: 5_000 }, (__, i) => `p${i}`);
    passwords[1] = change.password === 'new' ? 'p0' : 'p1';
    const { list, reads } = vault(passwords);
    const before = sharesPassword('p0', list);
    const next = patched(list, 'e1', change, list[1]);
    const from = reads();
    expect([before, sharesPassword('p0', next)]).toEqual([change.password === 'new', shared]);
    expect(reads() - from).toBeLessThanOrEqual(most);
  });
});

describe('bashExportToast', () => {
  it.each([
    ['A=1', 'BASH variables copied'],
    ['A=1\nbad', 'BASH variables copied (1 invalid line left out)'],
    ['bad\nworse\nA=1', 'BASH variables copied (2 invalid lines left out)'],
  ])('%j confirms %j', (text, toast) => {
    expect(bashExportToast(parseEnvText(text))).toBe(toast);
  });
});

describe('entryHealth', () => {
  it.each([
    [0, 0, 'var(--bad)'],
    [2, 40, 'var(--bad)'],
    [3, 60, 'var(--warn)'],
    [4, 80, 'var(--good)'],
    [5, 100, 'var(--good)'],
  ])('score %i is %i %% in %s', (score, percent, color) => {
    expect(entryHealth(score)).toEqual({ percent, color });
  });
});

describe('copyEntryValue', () => {
  let board: FakeClipboard;
  beforeEach(() => {
    fake.current = new Fake();
    board = new FakeClipboard();
    resetClipboardForTests();
    configureClipboard({ clipboard: () => board });
  });
  afterEach(() => resetClipboardForTests());

  it('confirms a write, reports a failed one, and says nothing for an empty value', async () => {
    const shown: [string, boolean][] = [];
    const show = (text: string, failed: boolean) => shown.push([text, failed]);
    await copyEntryValue('s3cret', 'password copied', show);
    board.failWrites = true;
    await copyEntryValue('again', 'password copied', show);
    board.failWrites = false;
    await copyEntryValue('', 'field copied', show);
    await copyEntryValue(undefined, 'field copied', show);
    expect(shown).toEqual([
      ['password copied', false],
      ["Couldn't copy to the clipboard.", true],
    ]);
    expect([board.text, board.writes]).toEqual(['s3cret', 2]);
  });
});
