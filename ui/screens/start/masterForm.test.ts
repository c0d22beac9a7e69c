import { describe, expect, it } from 'vitest';
import { brokenMasterRule, masterMayLeave, masterMessage, masterStrengthLabel, masterSubmittable, type MasterFields } from './masterForm';

const SAME = 'New password must be different from the current one';
const WEAK = 'New password must reach Fair strength or above';
const MISMATCH = 'New password and confirmation do not match';

const f = (current: string, next: string, confirm: string): MasterFields => ({ current, next, confirm });

describe('master form rules', () => {
  it.each([
    // fields, score of the new password (null: no estimate yet) → message, submittable
    [f('', '', ''), 0, null, false],
    [f('old', '', ''), 0, null, false],
    [f('', 'x', ''), 0, WEAK, false],
    // Same wins over everything, even with a strong new password.
    [f('Zq8!vR2#pL', 'Zq8!vR2#pL', 'Zq8!vR2#pL'), 4, SAME, false],
    [f('abc', 'abc', 'abd'), 1, SAME, false],
    // Weak before mismatch.
    [f('old', 'Tr0ub4dor', 'other'), 2, WEAK, false],
    [f('old', 'Tr0ub4dor', 'Tr0ub4dor'), 2, WEAK, false],
    [f('old', 'mellow-Kite-47', 'mellow-Kite-48'), 3, MISMATCH, false],
    [f('old', 'mellow-Kite-47', 'mellow-Kite-47'), 3, null, true],
    [f('old', 'Zq8!vR2#pL', 'Zq8!vR2#pL'), 5, null, true],
    [f('old', 'Zq8!vR2#pL', ''), 4, null, false],
    [f('', 'Zq8!vR2#pL', 'Zq8!vR2#pL'), 4, null, false],
    // Without an estimate nothing is called weak, and nothing can be sent.
    [f('old', 'anything', 'anything'), null, null, false],
    [f('old', 'anything', 'other'), null, MISMATCH, false],
    [f('same', 'same', 'same'), null, SAME, false],
  ] as const)('%j with score %s → %j, submittable %s', (fields, score, message, submittable) => {
    expect(masterMessage('', fields, score)).toBe(message);
    expect(masterSubmittable(fields, score)).toBe(submittable);
  });

  it('the last attempt’s error is shown over any rule until it is cleared', () => {
    const error = 'The current master password is incorrect.';
    expect(masterMessage(error, f('old', 'mellow-Kite-47', 'mellow-Kite-47'), 3)).toBe(error);
    expect(masterMessage(error, f('a', 'a', 'a'), 1)).toBe(error);
    expect(brokenMasterRule(f('a', 'a', 'a'), 1)).toBe('same');
  });

  it.each([
    [0, null, null],
    [1, 'master.strength.veryWeak', 'var(--bad)'],
    [2, 'master.strength.weak', 'var(--bad)'],
    [3, 'master.strength.fair', 'var(--warn)'],
    [4, 'master.strength.strong', 'var(--good)'],
    [5, 'master.strength.excellent', 'var(--good)'],
    [6, 'master.strength.excellent', 'var(--good)'],
  ])('score %i is labelled %s in %s', (score, key, color) => {
    expect(masterStrengthLabel(score)).toEqual(key === null ? null : { key, color });
  });

  it.each([
    // on the master screen, done, fields → leaves without asking
    [true, false, f('', '', ''), true],
    [true, false, f('x', '', ''), false],
    [true, false, f('', 'x', ''), false],
    [true, false, f('', '', 'x'), false],
    [true, true, f('x', 'y', 'y'), true],
    // The generator opened from the form is the screen being left.
    [false, false, f('x', 'y', 'y'), true],
  ])('on master %s, done %s, %j → leaves freely %s', (onMaster, done, fields, free) => {
    expect(masterMayLeave(onMaster, done, fields)).toBe(free);
  });
});
