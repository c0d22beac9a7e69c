import { describe, expect, it } from 'vitest';
import { auditReport, isShortPassword, issueWeight, passwordReuseCounts } from './audit';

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

  it('compares passwords as exact texts and skips empty ones', () => {
    const counts = passwordReuseCounts([e('1', '', 'Abc'), e('2', '', 'abc'), e('3', '', 'Abc'), e('4', '', '')]);
    expect([...counts]).toEqual([['Abc', 2], ['abc', 1]]);
  });

  it('counts short passwords in UTF-16 code units', () => {
    expect([isShortPassword({ password: '' }), isShortPassword({ password: '1234567' }), isShortPassword({ password: '12345678' })]).toEqual([false, true, false]);
    expect(isShortPassword({ password: '🔑🔑🔑🔑' })).toBe(false);
  });
});
