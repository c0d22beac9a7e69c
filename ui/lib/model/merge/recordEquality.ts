// Whether two entries or two notes are the same, field by field; the id never counts.

import type { StoredEntry, StoredNote } from './diffTypes';

type Pairs = readonly ({ readonly label?: unknown; readonly value?: unknown } | null | undefined)[];

// What a missing list reads as, made once: these run for every pair of a large vault.
const none: readonly never[] = [];

/** Same length, and at every position the same `label` and `value`. */
function samePairs(a: unknown, b: unknown): boolean {
  const x = (Array.isArray(a) ? a : none) as Pairs;
  const y = (Array.isArray(b) ? b : none) as Pairs;
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) {
    if (x[i]?.label !== y[i]?.label || x[i]?.value !== y[i]?.value) return false;
  }
  return true;
}

type Files = readonly ({ readonly name?: unknown; readonly data?: unknown } | null | undefined)[];

/** Absent counts as no files; same length, and at every position the same `name` and `data`. */
function sameKeyFiles(a: unknown, b: unknown): boolean {
  const x = (Array.isArray(a) ? a : none) as Files;
  const y = (Array.isArray(b) ? b : none) as Files;
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) {
    if (x[i]?.name !== y[i]?.name || x[i]?.data !== y[i]?.data) return false;
  }
  return true;
}

type FieldTest<R> = readonly [field: string, same: (a: R, b: R) => boolean];

// Each field read by name: this runs for every pair of a large vault, and a
// read through a computed key costs several times more.
/** The compared entry fields in the order the changed-field list names them. */
const entryTests: readonly FieldTest<StoredEntry>[] = [
  ['name', (a, b) => a.name === b.name],
  ['user', (a, b) => a.user === b.user],
  ['url', (a, b) => a.url === b.url],
  ['color', (a, b) => a.color === b.color],
  ['strength', (a, b) => a.strength === b.strength],
  ['used', (a, b) => a.used === b.used],
  ['fav', (a, b) => a.fav === b.fav],
  ['cat', (a, b) => a.cat === b.cat],
  ['password', (a, b) => a.password === b.password],
  ['email', (a, b) => a.email === b.email],
  ['phone', (a, b) => a.phone === b.phone],
  ['notes', (a, b) => a.notes === b.notes],
  ['securityQuestions', (a, b) => samePairs(a.securityQuestions, b.securityQuestions)],
  ['customFields', (a, b) => samePairs(a.customFields, b.customFields)],
  // A login carries no type; a stored "password" or null means the same.
  ['type', (a, b) => (a.type ?? 'password') === (b.type ?? 'password')],
  ['cardHolder', (a, b) => (a.cardHolder ?? '') === (b.cardHolder ?? '')],
  ['cardNumber', (a, b) => (a.cardNumber ?? '') === (b.cardNumber ?? '')],
  ['cardExpiry', (a, b) => (a.cardExpiry ?? '') === (b.cardExpiry ?? '')],
  ['cardCvv', (a, b) => (a.cardCvv ?? '') === (b.cardCvv ?? '')],
  ['cardPin', (a, b) => (a.cardPin ?? '') === (b.cardPin ?? '')],
  ['cardBrand', (a, b) => (a.cardBrand ?? '') === (b.cardBrand ?? '')],
  ['envText', (a, b) => (a.envText ?? '') === (b.envText ?? '')],
  ['keyFiles', (a, b) => sameKeyFiles(a.keyFiles, b.keyFiles)],
];

const noteTests: readonly FieldTest<StoredNote>[] = [
  ['title', (a, b) => a.title === b.title],
  ['text', (a, b) => a.text === b.text],
  ['cat', (a, b) => a.cat === b.cat],
  ['created', (a, b) => a.created === b.created],
  ['used', (a, b) => a.used === b.used],
];

function changedFields<R>(tests: readonly FieldTest<R>[], a: R, b: R): string[] {
  const changed: string[] = [];
  for (const [field, same] of tests) if (!same(a, b)) changed.push(field);
  return changed;
}

/** The names of the fields in which the two entries differ, in a fixed order; the id never counts. */
export function entryChangedFields(local: StoredEntry, remote: StoredEntry): string[] {
  return changedFields(entryTests, local, remote);
}

/** The names of the fields in which the two notes differ, in a fixed order; the id never counts. */
export function noteChangedFields(local: StoredNote, remote: StoredNote): string[] {
  return changedFields(noteTests, local, remote);
}

/**
 * Stops at the first difference. The tests of `entryTests` written out in
 * their order: each read at a site of its own, with no call per field, as
 * this runs for every pair of a large vault.
 */
export function entriesEqual(a: StoredEntry, b: StoredEntry): boolean {
  return (
    a.name === b.name &&
    a.user === b.user &&
    a.url === b.url &&
    a.color === b.color &&
    a.strength === b.strength &&
    a.used === b.used &&
    a.fav === b.fav &&
    a.cat === b.cat &&
    a.password === b.password &&
    a.email === b.email &&
    a.phone === b.phone &&
    a.notes === b.notes &&
    samePairs(a.securityQuestions, b.securityQuestions) &&
    samePairs(a.customFields, b.customFields) &&
    (a.type ?? 'password') === (b.type ?? 'password') &&
    (a.cardHolder ?? '') === (b.cardHolder ?? '') &&
    (a.cardNumber ?? '') === (b.cardNumber ?? '') &&
    (a.cardExpiry ?? '') === (b.cardExpiry ?? '') &&
    (a.cardCvv ?? '') === (b.cardCvv ?? '') &&
    (a.cardPin ?? '') === (b.cardPin ?? '') &&
    (a.cardBrand ?? '') === (b.cardBrand ?? '') &&
    (a.envText ?? '') === (b.envText ?? '') &&
    sameKeyFiles(a.keyFiles, b.keyFiles)
  );
}

/** As `entriesEqual`, for the fields of `noteTests`. */
export function notesEqual(a: StoredNote, b: StoredNote): boolean {
  return a.title === b.title && a.text === b.text && a.cat === b.cat && a.created === b.created && a.used === b.used;
}
