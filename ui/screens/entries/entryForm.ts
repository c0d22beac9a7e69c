// The entry form as plain data: filled from an entry, the input masks of the
// card fields, whether it changed, and the record it saves for each kind.

import { cardBrandOf, cardDigits } from '../../lib/model/cards';
import { entryColorFor, entryKind, strengthLabelFor, type Entry, type EntryKind, type KeyFile } from '../../lib/model/records';

type Row = { label: string; value: string };

/** The fields every kind shares are the entry's own; the kind's fields are all present, empty when unused. */
type SharedFields = 'name' | 'url' | 'user' | 'password' | 'email' | 'phone' | 'notes' | 'securityQuestions' | 'customFields' | 'cat';

export interface EntryForm extends Pick<Entry, SharedFields> {
  kind: EntryKind;
  cardHolder: string;
  /** Digits only. */
  cardNumber: string;
  cardExpiry: string;
  cardCvv: string;
  cardPin: string;
  envText: string;
  keyFiles: KeyFile[];
}

/** The record a form saves: an entry without its id and time. */
export type EntryRecord = Omit<Entry, 'id' | 'used'>;

type ReadonlyRows<T> = T extends readonly (infer R)[] ? readonly Readonly<R>[] : T;
type Source = { readonly [K in keyof Entry]?: ReadonlyRows<Entry[K]> };

const rows = (list: readonly Readonly<Row>[] | undefined): Row[] => (list ?? []).map((r) => ({ label: r.label, value: r.value }));

/** A fresh form: empty for a new entry, else copies of the edited entry's fields. */
export function formFromEntry(entry: Source | null | undefined): EntryForm {
  const e = entry ?? {};
  return {
    kind: entry ? entryKind(e) : 'password',
    name: e.name ?? '',
    url: e.url ?? '',
    user: e.user ?? '',
    password: e.password ?? '',
    email: e.email ?? '',
    phone: e.phone ?? '',
    notes: e.notes ?? '',
    securityQuestions: rows(e.securityQuestions),
    customFields: rows(e.customFields),
    cat: e.cat ?? null,
    cardHolder: e.cardHolder ?? '',
    cardNumber: cardDigits(e.cardNumber),
    cardExpiry: e.cardExpiry ?? '',
    cardCvv: e.cardCvv ?? '',
    cardPin: e.cardPin ?? '',
    envText: e.envText ?? '',
    keyFiles: (e.keyFiles ?? []).map((f) => ({ name: f.name, data: f.data })),
  };
}

/** What the card number field keeps of an input: its digits, any count. */
export function maskCardNumberInput(text: string): string {
  return cardDigits(text);
}

/** The first four digits, with "/" after the second once there are three or more. */
export function maskExpiryInput(text: string): string {
  const d = cardDigits(text).slice(0, 4);
  return d.length >= 3 ? `${d.slice(0, 2)}/${d.slice(2)}` : d;
}

export function maskCvvInput(text: string): string {
  return cardDigits(text).slice(0, 4);
}

export function maskPinInput(text: string): string {
  return cardDigits(text).slice(0, 8);
}

const textFields = [
  'name',
  'notes',
  'cat',
  'url',
  'user',
  'password',
  'email',
  'phone',
  'cardHolder',
  'cardNumber',
  'cardExpiry',
  'cardCvv',
  'cardPin',
  'envText',
] as const;

const listFields = ['securityQuestions', 'customFields', 'keyFiles'] as const;

/** Whether leaving would lose anything; the kind alone does not count, an added blank row does. */
export function formDiffers(start: EntryForm, now: EntryForm): boolean {
  if (textFields.some((k) => start[k] !== now[k])) return true;
  return listFields.some((k) => JSON.stringify(start[k]) !== JSON.stringify(now[k]));
}

const kept = (list: readonly Row[]): Row[] =>
  list.filter((r) => r.label.trim() !== '' || r.value.trim() !== '').map((r) => ({ label: r.label, value: r.value }));

/**
 * The record the form saves. `edited` is the entry being edited (its colour
 * and favourite mark stay), `score` the strength score of the password.
 */
export function buildEntryRecord(form: EntryForm, edited: Pick<Entry, 'color' | 'fav'> | null | undefined, score: number): EntryRecord {
  const common = {
    name: form.name.trim(),
    notes: form.notes.trim(),
    color: entryColorFor(form.name, edited),
    fav: edited?.fav ?? false,
    cat: form.cat,
  };
  const blankLogin = { url: '', user: '', password: '', email: '', phone: '', securityQuestions: [] };
  if (form.kind === 'card') {
    return {
      ...common,
      ...blankLogin,
      customFields: kept(form.customFields),
      strength: 'good',
      type: 'card',
      cardHolder: form.cardHolder.trim(),
      cardNumber: form.cardNumber,
      cardExpiry: form.cardExpiry.trim(),
      cardCvv: form.cardCvv,
      cardPin: form.cardPin,
      cardBrand: cardBrandOf(form.cardNumber),
    };
  }
  if (form.kind === 'env') {
    const record: EntryRecord = {
      ...common,
      ...blankLogin,
      customFields: [],
      strength: 'good',
      type: 'env',
      envText: form.envText,
    };
    if (form.keyFiles.length > 0) record.keyFiles = form.keyFiles.map((f) => ({ name: f.name, data: f.data }));
    return record;
  }
  return {
    ...common,
    url: form.url.trim(),
    user: form.user.trim(),
    password: form.password,
    email: form.email.trim(),
    phone: form.phone.trim(),
    securityQuestions: kept(form.securityQuestions),
    customFields: kept(form.customFields),
    strength: strengthLabelFor(score),
  };
}
