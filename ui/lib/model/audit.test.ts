import { describe, expect, it } from 'vitest';
import {
  auditBreachStatus,
  auditIssueOrder,
  auditReport,
  auditRowSubtitle,
  auditSummaryText,
  auditTagText,
  auditVerdict,
  isShortPassword,
  issueWeight,
  passwordReuseCounts,
} from './audit';

const e = (id: string, name: string, password: string) => ({ id, name, password });
// Scores by a fixed table, so the tests do not depend on the estimator.
const table: Record<string, number> = { weak6x: 2, strongpass1: 4, sharedstrong: 4, tiny: 3 };
const score = (p: string) => table[p] ?? 4;

describe('auditReport', () => {
  it('finds nothing in an empty vault or one without passwords', () => {
    for (const entries of [[], [e('a', 'A', ''), e('b', 'B', '')]]) {
      const r = auditReport(entries, new Set(), score);
      expect(r.total).toBe(0);
      expect(r.perEntry).toEqual([]);
    }
  });

  it('lists each issue and weighs an entry once', () => {
    const entries = [e('1', 'one', 'weak6x'), e('2', 'two', 'sharedstrong'), e('3', 'three', 'sharedstrong'), e('4', 'four', 'tiny')];
    const r = auditReport(entries, new Set(['3']), score);
    expect(r.weak.map((x) => x.id)).toEqual(['1']);
    expect(r.short.map((x) => x.id)).toEqual(['1', '4']);
    expect(r.reused.map((x) => x.id)).toEqual(['2', '3']);
    expect(r.breached.map((x) => x.id)).toEqual(['3']);
    expect(r.total).toBe(4);
    expect(r.perEntry.map((x) => [x.entry.id, x.issues])).toEqual([
      ['3', ['breached', 'reused']],
      ['1', ['weak', 'short']],
      ['4', ['short']],
      ['2', ['reused']],
    ]);
    expect(issueWeight(['weak', 'short'])).toBe(6);
  });

  it('orders equal weights by name, locale-aware', () => {
    const r = auditReport([e('b', 'Beta', 'weak6x1'), e('a', 'alpha', 'weak6x2')], null, () => 1);
    expect(r.perEntry.map((x) => x.entry.name)).toEqual(['alpha', 'Beta']);
  });

  it('keeps vault order for equal weights and names, and takes the later of two entries sharing an id', () => {
    const r = auditReport(
      [e('2', 'same', 'tiny'), e('1', 'same', 'tiny'), e('d', 'first', 'strongpass1'), e('d', 'later', 'weak6x')],
      new Set(['d']),
      score,
    );
    expect(r.perEntry.map((x) => [x.entry.id, x.entry.name, x.issues])).toEqual([
      ['d', 'later', ['breached', 'weak', 'short']],
      ['2', 'same', ['short', 'reused']],
      ['1', 'same', ['short', 'reused']],
    ]);
    expect(r.breached.map((x) => x.name)).toEqual(['first', 'later']);
  });

  it('compares passwords as exact texts and skips empty ones', () => {
    const counts = passwordReuseCounts([e('1', '', 'Abc'), e('2', '', 'abc'), e('3', '', 'Abc'), e('4', '', '')]);
    expect([...counts]).toEqual([
      ['Abc', 2],
      ['abc', 1],
    ]);
  });

  it('counts short passwords in UTF-16 code units', () => {
    expect([
      isShortPassword({ password: '' }),
      isShortPassword({ password: '1234567' }),
      isShortPassword({ password: '12345678' }),
    ]).toEqual([false, true, false]);
    expect(isShortPassword({ password: '🔑🔑🔑🔑' })).toBe(false);
  });
});

describe('audit texts', () => {
  const report = (entries: ReturnType<typeof e>[], breached: string[] = []) => auditReport(entries, new Set(breached), score);
  const subtitles = (entries: ReturnType<typeof e>[], breached: string[] = []) => {
    const r = report(entries, breached);
    return Object.fromEntries(r.perEntry.map((x) => [x.entry.id, auditRowSubtitle(x, r.reuseCounts)]));
  };

  it.each([
    ['a weak 6-character password gives the weak text alone', [e('1', 'a', 'weak6x')], [], { 1: 'Weak password · 6 chars' }],
    ['a short one that is not weak', [e('1', 'a', 'tiny')], [], { 1: 'Only 4 characters' }],
    [
      'three holders of one password',
      [e('1', 'a', 'sharedstrong'), e('2', 'b', 'sharedstrong'), e('3', 'c', 'sharedstrong')],
      [],
      {
        1: 'Used on 2 other accounts',
        2: 'Used on 2 other accounts',
        3: 'Used on 2 other accounts',
      },
    ],
    [
      'two holders',
      [e('1', 'a', 'sharedstrong'), e('2', 'b', 'sharedstrong')],
      [],
      { 1: 'Used on 1 other account', 2: 'Used on 1 other account' },
    ],
    ['breached alone', [e('1', 'a', 'strongpass1')], ['1'], { 1: 'Found in a known data breach' }],
    [
      'breached and reused: only the reuse text',
      [e('1', 'a', 'sharedstrong'), e('2', 'b', 'sharedstrong')],
      ['1'],
      {
        1: 'Used on 1 other account',
        2: 'Used on 1 other account',
      },
    ],
    [
      'weak and reused',
      [e('1', 'a', 'weak6x'), e('2', 'b', 'weak6x')],
      [],
      {
        1: 'Weak password · 6 chars · Used on 1 other account',
        2: 'Weak password · 6 chars · Used on 1 other account',
      },
    ],
  ] as const)('row subtitle: %s', (_name, entries, breached, expected) => {
    expect(subtitles([...entries], [...breached])).toEqual(expected);
  });

  it('tags and weights each issue', () => {
    expect(auditIssueOrder.map(auditTagText)).toEqual(['compromised', 'weak', 'short', 'reused']);
    expect(auditIssueOrder.map((i) => issueWeight([i]))).toEqual([8, 4, 2, 1]);
    expect(issueWeight([...auditIssueOrder])).toBe(15);
  });

  it('summarises list lengths, while the total counts each entry once', () => {
    const r = report([e('1', 'a', 'weak6x'), e('2', 'b', 'weak6x')]);
    expect(r.total).toBe(2);
    expect(auditSummaryText(r)).toBe('2 weak, 2 reused, 2 short');
    expect(auditSummaryText(report([]))).toBe('All secure');
    expect(auditSummaryText(report([e('1', 'a', 'strongpass1')], ['1']))).toBe('1 compromised');
  });

  const off = { enabled: false, inProgress: false, completed: false, failed: false, unchecked: 0 };
  const on = { ...off, enabled: true };
  it.each([
    ['off', off, 'off', true, 'All secure'],
    ['done, nothing found', { ...on, completed: true }, 'done', true, 'All secure'],
    ['failed after every password was known', { ...on, failed: true }, 'done', true, 'All secure'],
    ['running', { ...on, inProgress: true }, 'checking', false, 'Checking breach database…'],
    ['on but not run yet', on, 'checking', false, 'Checking breach database…'],
    ['failed', { ...on, failed: true, unchecked: 3 }, 'failed', false, "3 passwords couldn't be checked"],
    ['finished with some not looked up', { ...on, completed: true, unchecked: 1 }, 'failed', false, "1 password couldn't be checked"],
  ] as const)('a clean vault with the breach check %s', (_name, breach, status, clear, text) => {
    const r = report([e('1', 'a', 'strongpass1')]);
    expect(auditBreachStatus(breach)).toBe(status);
    expect(auditVerdict(r, breach)).toEqual({ pending: false, breach: status, allClear: clear });
    expect(auditSummaryText(r, breach)).toBe(text);
  });

  it('never reads clear while estimates are pending, and keeps found issues beside a failed check', () => {
    expect(auditVerdict(null, off)).toEqual({ pending: true, breach: 'off', allClear: false });
    expect(auditSummaryText(null, off)).toBe('Checking password strength…');
    const r = report([e('1', 'a', 'tiny')]);
    expect(auditSummaryText(r, { ...on, failed: true, unchecked: 1 })).toBe("1 short, 1 password couldn't be checked");
    expect(auditSummaryText(r, { ...on, inProgress: true })).toBe('1 short');
    expect(auditVerdict(r, { ...on, inProgress: true }).allClear).toBe(false);
  });
});

describe('auditReport after a previous report', () => {
  it.each([
    ['a name edit elsewhere', (v: ReturnType<typeof e>[]) => v.map((x) => (x.id === '4' ? { ...x, name: 'renamed' } : x)), ['1', '2', '3']],
    ['a third holder of the shared password', (v: ReturnType<typeof e>[]) => [...v, e('9', 'nine', 'sharedstrong')], ['1']],
    [
      'one entry made strong',
      (v: ReturnType<typeof e>[]) => v.map((x) => (x.id === '1' ? { ...x, password: 'strongpass1' } : x)),
      ['2', '3'],
    ],
  ] as const)('keeps the records nothing changed: %s', (_name, edit, keptIds) => {
    const vault = [e('1', 'one', 'weak6x'), e('2', 'two', 'sharedstrong'), e('3', 'three', 'sharedstrong'), e('4', 'four', 'strongpass1')];
    const before = auditReport(vault, null, score);
    const after = auditReport(edit(vault), null, score, before);
    const old = new Map(before.perEntry.map((r) => [r.entry.id, r]));
    expect(
      after.perEntry
        .filter((r) => old.get(r.entry.id) === r)
        .map((r) => r.entry.id)
        .sort(),
    ).toEqual([...keptIds]);
    // Same content as a report made without one.
    expect(after).toEqual(auditReport(edit(vault), null, score));
  });
});
