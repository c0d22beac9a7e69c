import { describe, expect, it } from 'vitest';
import type { AuditVerdict } from './audit';
import { auditCounterLine, auditProgress, issueIcon, rowSeverity } from './auditView';

describe('audit view figures', () => {
  it.each([
    [0, 0, { max: 1, value: 0, percent: 0, indeterminate: true, countText: '0 / …' }],
    [0, 8, { max: 8, value: 0, percent: 0, indeterminate: false, countText: '0 / 8' }],
    [3, 8, { max: 8, value: 3, percent: 38, indeterminate: false, countText: '3 / 8' }],
    [8, 8, { max: 8, value: 8, percent: 100, indeterminate: false, countText: '8 / 8' }],
  ])('progress %i of %i', (done, total, expected) => {
    expect(auditProgress(done, total)).toEqual(expected);
  });

  const v = (breach: AuditVerdict['breach'], allClear = false, pending = false): AuditVerdict => ({ breach, allClear, pending });
  it.each<[string, { total: number } | null, AuditVerdict, string, Record<string, number>?]>([
    ['clear', { total: 0 }, v('done', true), 'audit.allClear'],
    ['pending estimates', null, v('off', false, true), 'home.health.pending'],
    ['one issue while the check runs', { total: 1 }, v('checking'), 'audit.issues.one'],
    ['issues beside a failed check', { total: 4 }, v('failed'), 'audit.issues.other', { count: 4 }],
    ['no issue, the check failed', { total: 0 }, v('failed'), 'audit.breached.failed'],
    ['no issue, the check runs or has not run', { total: 0 }, v('checking'), 'audit.breached.checking'],
  ])('counter line: %s', (_name, report, verdict, key, params) => {
    expect(auditCounterLine(report, verdict)).toEqual(params ? { key, params } : { key });
  });

  it('colours and icons by issue', () => {
    expect([rowSeverity(['short', 'reused']), rowSeverity(['breached', 'reused']), rowSeverity(['weak'])]).toEqual(['warn', 'bad', 'bad']);
    expect((['breached', 'weak', 'short', 'reused'] as const).map((i) => [issueIcon(i, 'screen'), issueIcon(i, 'pane')])).toEqual([
      ['alert', 'alert'],
      ['alert', 'alert'],
      ['lock', null],
      ['refresh', 'refresh'],
    ]);
  });
});
