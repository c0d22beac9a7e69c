// The merge wizard's rules, apart from the component: which steps there are,
// the user's decisions (only what was changed from the defaults), the value
// texts of a modified pair and the date format.

import type { DeepReadonly } from '../vault';
import { currentLanguage } from '../../i18n/current.svelte';
import { translate } from '../../i18n/translate';
import { dateLocales, type UiLanguage } from '../../i18n/languages';
import type { DecidedRecords, MergeSide } from './mergeRequest';
import { categoryOf, type Category, type Entry, type Note } from '../records';
import { noChoices, noDate, type EntryDiff, type ItemKey, type ModifiedChoice, type NoteDiff } from './vaultDiff';

export type MergeStep = 'added' | 'removed' | 'modified';

/** The steps with content, in this order. */
export function mergeSteps(entries: EntryDiff, notes: NoteDiff): MergeStep[] {
  const steps: MergeStep[] = [];
  if (entries.added.length + notes.added.length > 0) steps.push('added');
  if (entries.removed.length + notes.removed.length > 0) steps.push('removed');
  if (entries.modified.length + notes.modified.length > 0) steps.push('modified');
  return steps;
}

/** The step index within the steps there are now (they shrink when the lists change). */
export function clampStep(index: number, count: number): number {
  return Math.max(0, Math.min(index, count - 1));
}

/** A list of the other vault, which another device wrote: anything but an array counts as empty. */
export function listOf<T>(list: unknown): readonly T[] {
  return Array.isArray(list) ? (list as readonly T[]) : [];
}

// ---- decisions --------------------------------------------------------------

export function noDecisions<T>(): MergeSide<T> {
  return { choices: noChoices(), decidedOn: new Map() };
}

/** The records shown for one item when the user decided on it. */
function remember<T>(
  decidedOn: ReadonlyMap<ItemKey, DecidedRecords<T>>,
  key: ItemKey,
  shown: DecidedRecords<T> | null,
): ReadonlyMap<ItemKey, DecidedRecords<T>> {
  const next = new Map(decidedOn);
  // Back at the default, the item is no decision of the user's any more.
  if (shown === null) next.delete(key);
  else next.set(key, shown);
  return next;
}

/** Whether an added item is brought in ("added") or a removed item kept ("removed"). */
export function isKept(side: MergeSide<unknown>, step: 'added' | 'removed', key: ItemKey): boolean {
  return !(step === 'added' ? side.choices.addedDrop : side.choices.removedDrop).has(key);
}

/** Ticks or unticks an added or removed item. */
export function toggleKept<T>(side: MergeSide<T>, step: 'added' | 'removed', key: ItemKey, shown: DecidedRecords<T>): MergeSide<T> {
  const field = step === 'added' ? 'addedDrop' : 'removedDrop';
  const drop = new Set(side.choices[field]);
  const dropped = !drop.delete(key);
  if (dropped) drop.add(key);
  return {
    choices: { ...side.choices, [field]: drop },
    decidedOn: remember(side.decidedOn, key, dropped ? shown : null),
  };
}

export function versionOf(side: MergeSide<unknown>, key: ItemKey): ModifiedChoice {
  return side.choices.modifiedChoice.get(key) ?? 'both';
}

/** Picks the version to keep of a modified item; "both" is the default and is not held. */
export function chooseVersion<T>(side: MergeSide<T>, key: ItemKey, choice: ModifiedChoice, shown: DecidedRecords<T>): MergeSide<T> {
  const modifiedChoice = new Map(side.choices.modifiedChoice);
  if (choice === 'both') modifiedChoice.delete(key);
  else modifiedChoice.set(key, choice);
  return {
    choices: { ...side.choices, modifiedChoice },
    decidedOn: remember(side.decidedOn, key, choice === 'both' ? null : shown),
  };
}

/** The items back at their defaults: their records changed since the user decided. */
export function forgetKeys<T>(side: MergeSide<T>, keys: readonly ItemKey[]): MergeSide<T> {
  if (keys.length === 0) return side;
  const addedDrop = new Set(side.choices.addedDrop);
  const removedDrop = new Set(side.choices.removedDrop);
  const modifiedChoice = new Map(side.choices.modifiedChoice);
  const decidedOn = new Map(side.decidedOn);
  for (const key of keys) {
    addedDrop.delete(key);
    removedDrop.delete(key);
    modifiedChoice.delete(key);
    decidedOn.delete(key);
  }
  return { choices: { addedDrop, removedDrop, modifiedChoice }, decidedOn };
}

/** The record at a position of a list, when it is the record the item names. */
export function recordAt<T extends { id: string }>(list: readonly unknown[], index: number, id: string): DeepReadonly<T> | null {
  const r = list[index];
  return typeof r === 'object' && r !== null && (r as { id?: unknown }).id === id ? (r as DeepReadonly<T>) : null;
}

// ---- texts ------------------------------------------------------------------

/** The largest distance from the epoch, in milliseconds, that a `Date` can hold. */
const maxTime = 8.64e15;

// Building a formatter costs far more than formatting with one; a long list
// of modified items formats dates on every drawn card.
const dateFormats = new Map<string, Intl.DateTimeFormat>();

/** The date in the interface language: numeric year, short month, numeric day (Mar 5, 2025); "—" for what `Intl` refuses. */
export function mergeDate(ms: unknown, lang: UiLanguage = currentLanguage.lang): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || Math.abs(ms) > maxTime) return noDate;
  try {
    let format = dateFormats.get(lang);
    if (format === undefined) {
      format = new Intl.DateTimeFormat(dateLocales[lang] ?? lang, { year: 'numeric', month: 'short', day: 'numeric' });
      dateFormats.set(lang, format);
    }
    return format.format(ms);
  } catch {
    return noDate;
  }
}

const empty = () => translate('merge.value.empty');

function plain(value: unknown): string {
  if (value === null || value === undefined || value === '') return empty();
  return String(value);
}

/** As many dots as the secret has characters, at most 12. */
function dots(value: unknown): string {
  if (typeof value !== 'string' || value === '') return empty();
  let n = 0;
  for (const _ of value) if (++n === 12) break;
  return '•'.repeat(n);
}

const count = (n: number) => translate('merge.value.count', { n });

const strengthKeys: Readonly<Record<string, string>> = {
  good: 'merge.strength.good',
  mid: 'merge.strength.mid',
  weak: 'merge.strength.weak',
};

type StoredEntry = DeepReadonly<Entry>;
type StoredNote = DeepReadonly<Note>;

/** The shown value of one field of an entry, as `entryChangedFields` names it. */
export function entryFieldText(field: string, entry: StoredEntry): string {
  const value = (entry as unknown as Readonly<Record<string, unknown>>)[field];
  switch (field) {
    case 'password':
    case 'cardNumber':
    case 'cardCvv':
    case 'cardPin':
      return dots(value);
    case 'color':
      return typeof value === 'string' ? value : empty();
    case 'strength':
      return typeof value === 'string' && Object.hasOwn(strengthKeys, value) ? translate(strengthKeys[value]) : empty();
    case 'used':
      return mergeDate(value);
    case 'fav':
      return translate(value === true ? 'merge.value.yes' : 'merge.value.no');
    case 'securityQuestions':
    case 'customFields':
      return count(Array.isArray(value) ? value.length : 0);
    case 'type':
      return typeof value === 'string' && value !== '' ? value : 'password';
    case 'envText':
      return typeof value === 'string' && value !== '' ? count(value.split(/\r?\n/).length) : empty();
    case 'keyFiles':
      return Array.isArray(value) && value.length > 0 ? count(value.length) : empty();
    default:
      // name, user, url, email, phone, notes, cat (the id itself), cardHolder, cardExpiry, cardBrand
      return plain(value);
  }
}

/** The shown value of one field of a note; the body is shown whole, by `NoteTextCell`. */
export function noteFieldText(field: string, note: StoredNote, categories: readonly DeepReadonly<Category>[]): string {
  const value = (note as unknown as Readonly<Record<string, unknown>>)[field];
  switch (field) {
    case 'cat':
      return categoryOf(note as { cat?: string | null }, categories as Category[])?.label || empty();
    case 'created':
    case 'used':
      return mergeDate(value);
    default:
      return plain(value);
  }
}

export const entryFieldLabel = (field: string) => translate(`merge.field.${field}`);
export const noteFieldLabel = (field: string) => translate(`merge.noteField.${field}`);

/** A note row's second line: white space runs made one blank, the first 60 characters; empty for a blank text. */
export function notePreview(text: unknown): string {
  if (typeof text !== 'string' || text.trim() === '') return '';
  return [...text.replace(/\s+/g, ' ')].slice(0, 60).join('');
}

/** A note body starts collapsed past 140 characters or from 3 line feeds. */
export function isLongNoteText(text: string): boolean {
  let lineFeeds = 0;
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === 10 && ++lineFeeds >= 3) return true;
  let n = 0;
  for (const _ of text) if (++n > 140) return true;
  return false;
}
