// The rules of the master-password form: which message it shows, when it may
// be sent and when leaving it needs a question. A score of null means the
// new password has no estimate yet (the estimator is still loading).

import { translate } from '../../lib/i18n/translate';
import type { UiKey } from '../../locales/en';

export interface MasterFields {
  readonly current: string;
  readonly next: string;
  readonly confirm: string;
}

export type MasterRule = 'same' | 'weak' | 'mismatch';

/** The lowest score a new master password may have. */
export const masterMinScore = 3;

const ruleKeys: Record<MasterRule, UiKey> = {
  same: 'master.error.same',
  weak: 'master.error.weak',
  mismatch: 'master.error.mismatch',
};

/** The first rule the fields break, in the order the user is told about them. */
export function brokenMasterRule(fields: MasterFields, score: number | null): MasterRule | null {
  const { current, next, confirm } = fields;
  if (current !== '' && next !== '' && current === next) return 'same';
  if (next !== '' && score !== null && score < masterMinScore) return 'weak';
  if (next !== '' && confirm !== '' && next !== confirm) return 'mismatch';
  return null;
}

/** All three filled and no rule broken; never before the new password has an estimate. */
export function masterSubmittable(fields: MasterFields, score: number | null): boolean {
  const { current, next, confirm } = fields;
  if (current === '' || next === '' || confirm === '' || score === null) return false;
  return brokenMasterRule(fields, score) === null;
}

/** The last attempt's error wins until the next attempt; then the first broken rule. */
export function masterMessage(lastError: string, fields: MasterFields, score: number | null): string | null {
  if (lastError !== '') return lastError;
  const rule = brokenMasterRule(fields, score);
  return rule === null ? null : translate(ruleKeys[rule]);
}

export interface MasterStrengthLabel {
  key: UiKey;
  color: string;
}

export function masterStrengthLabel(score: number): MasterStrengthLabel | null {
  if (score >= 5) return { key: 'master.strength.excellent', color: 'var(--good)' };
  if (score === 4) return { key: 'master.strength.strong', color: 'var(--good)' };
  if (score === 3) return { key: 'master.strength.fair', color: 'var(--warn)' };
  if (score === 2) return { key: 'master.strength.weak', color: 'var(--bad)' };
  if (score === 1) return { key: 'master.strength.veryWeak', color: 'var(--bad)' };
  return null;
}

/**
 * Whether a step away may go through without asking: the form is no longer
 * the current screen (its generator is), the change is done, or nothing was typed.
 */
export function masterMayLeave(onMaster: boolean, done: boolean, fields: MasterFields): boolean {
  return !onMaster || done || (fields.current === '' && fields.next === '' && fields.confirm === '');
}
