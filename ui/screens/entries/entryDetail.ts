// What the entry detail screen and the desktop detail pane show the same way:
// the masks of hidden values, the e-mail row, the stored-strength chip, the
// custom-field labels, the reuse test and the copy step.

import { passwordReuseCounts } from '../../lib/model/audit';
import { LastList, replacedAt } from '../../lib/model/listMemo';
import { copyWithToast } from '../../lib/platform/clipboard';
import type { EnvLine } from '../../lib/model/envText';
import { translate } from '../../lib/i18n/translate';
import type { CustomField, Entry } from '../../lib/model/records';

export { maskCardNumber } from '../../lib/model/cards';

const bullets = (n: number): string => '•'.repeat(n);

/** At least 8 bullets, so a short password does not show its length. */
export const passwordMask = (password: string): string => bullets(Math.max(password.length, 8));

/** A CVV or PIN: one bullet per character. */
export const codeMask = (code: string): string => bullets(code.length);

/** At least 6 bullets for a security answer. */
export const answerMask = (answer: string): string => bullets(Math.max(answer.length, 6));

/** The e-mail row: the stored e-mail, else a user name that looks like one, else nothing. */
export function shownEmail(entry: Pick<Entry, 'email' | 'user'>): string {
  if (entry.email) return entry.email;
  return entry.user?.includes('@') ? entry.user : '';
}

export interface StrengthChip {
  key: 'detail.strength.strong' | 'detail.strength.fair' | 'detail.strength.weak';
  color: string;
}

/** The chip follows the strength stored with the entry, not a fresh estimate. */
export function storedStrengthChip(strength: string | null | undefined): StrengthChip {
  if (strength === 'good') return { key: 'detail.strength.strong', color: 'var(--good)' };
  if (strength === 'mid') return { key: 'detail.strength.fair', color: 'var(--warn)' };
  return { key: 'detail.strength.weak', color: 'var(--bad)' };
}

export interface CustomFieldText {
  /** The row's label, upper-cased. */
  label: string;
  /** The name used in the copy button's label and its confirmation. */
  named: string;
  /** A long label goes on its own line above the value. */
  stacked: boolean;
}

const stackAbove = 16;

export function customFieldText(field: Pick<CustomField, 'label'>, index: number): CustomFieldText {
  const n = index + 1;
  const label = (field.label || translate('detail.field.fallback', { n })).toUpperCase();
  return {
    label,
    named: field.label || translate('detail.toast.copiedFallbackField', { n }),
    stacked: label.length > stackAbove,
  };
}

// Counted once per entries list: the store replaces the list on every change,
// so a kept count can never be stale, and rows and keystrokes never recount.
const reuseMemo = new WeakMap<readonly object[], Map<string, number>>();

export function reuseCountsOf(entries: readonly Pick<Entry, 'password'>[]): Map<string, number> {
  let counts = reuseMemo.get(entries);
  if (!counts) {
    counts = passwordReuseCounts(entries);
    reuseMemo.set(entries, counts);
  }
  return counts;
}

export function isReused(password: string | null | undefined, counts: ReadonlyMap<string, number>): boolean {
  return !!password && (counts.get(password) ?? 0) >= 2;
}

// The answers per list and password, and the last list answered: a pin, or
// an edit that leaves the passwords alone, makes a list whose answer is the
// one before, told by the few records the store replaced.
const shareAnswers = new WeakMap<readonly object[], Map<string, boolean>>();
const lastAnswered = new LastList<readonly object[]>();

type Passworded = Pick<Entry, 'password'>;

function followedAnswer(password: string, entries: readonly Passworded[]): boolean | undefined {
  const prev = lastAnswered.get() as readonly Passworded[] | undefined;
  const before = prev && shareAnswers.get(prev)?.get(password);
  if (prev === undefined || before === undefined) return undefined;
  const at = replacedAt(prev, entries);
  if (at === null || at.some((i) => (prev[i].password || '') !== (entries[i].password || ''))) return undefined;
  return before;
}

/**
 * Whether another entry of the list has this password. An entry's pane asks
 * once per change of the list: a pin or an edit makes a new list, and
 * counting every password of it again would cost more than this one walk,
 * which stops at the second use; a change that kept every password where it
 * was takes the answer before it.
 */
export function sharesPassword(password: string | null | undefined, entries: readonly Passworded[]): boolean {
  if (!password) return false;
  const counts = reuseMemo.get(entries);
  if (counts) return isReused(password, counts);
  let answers = shareAnswers.get(entries);
  let shared = answers?.get(password) ?? followedAnswer(password, entries);
  if (shared === undefined) {
    let seen = 0;
    for (const e of entries) if (e.password === password && ++seen === 2) break;
    shared = seen === 2;
  }
  if (!answers) shareAnswers.set(entries, (answers = new Map()));
  answers.set(password, shared);
  lastAnswered.set(entries);
  return shared;
}

/** The BASH export's confirmation, naming the lines it could not export. */
export function bashExportToast(lines: readonly EnvLine[]): string {
  const skipped = lines.filter((l) => l.kind === 'invalid').length;
  if (skipped === 0) return translate('detail.toast.copiedEnvBash');
  return translate(skipped === 1 ? 'detail.toast.copiedEnvBashSkipped.one' : 'detail.toast.copiedEnvBashSkipped.other', {
    count: skipped,
  });
}

export type ShowCopyToast = (text: string, failed: boolean) => void;

/**
 * Copies the value and confirms only what happened: nothing for an empty
 * value (nothing was copied), the failure text when the write failed. The
 * note detail screen and pane copy a note's text through it too.
 */
export function copyEntryValue(value: string | null | undefined, copiedText: string, show: ShowCopyToast): Promise<void> {
  const failedText = translate('common.copyFailed');
  return copyWithToast(value, copiedText, failedText, (text) => show(text, text === failedText));
}

/** The desktop pane's gauge: the fresh score out of 5 as a percentage, and its colour. */
export function entryHealth(score: number): { percent: number; color: string } {
  const color = score >= 4 ? 'var(--good)' : score === 3 ? 'var(--warn)' : 'var(--bad)';
  return { percent: Math.round((score / 5) * 100), color };
}
