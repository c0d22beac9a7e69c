// How the vault store holds its contents: lists it replaces instead of
// changing, frozen in development and test builds so a write in place fails
// loudly there (release builds skip the cost), and the checks loaded
// contents pass.

import { noteReplaced } from './listMemo';
import { newId, type DeepReadonly, type VaultPayload } from './vault';

/** A change to the contents, applied again when other contents are loaded under it. */
export type Replay = () => void;

const freezing = import.meta.env.DEV;

function deepFreeze(value: unknown): void {
  if (value === null || typeof value !== 'object' || Object.isFrozen(value)) return;
  Object.freeze(value);
  for (const v of Object.values(value)) deepFreeze(v);
}

/** The value itself, frozen through and through in development and test builds. */
export function sealed<T>(value: T): DeepReadonly<T> {
  if (freezing) deepFreeze(value);
  return value as DeepReadonly<T>;
}

/** JSON-like data a caller built (maybe a screen's reactive state), as a plain copy the store owns. */
export function owned<T>(value: T): T {
  return plainCopy(value) as T;
}

function plainCopy(value: unknown): unknown {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map(plainCopy);
  const toJSON = (value as { toJSON?: unknown }).toJSON;
  if (typeof toJSON === 'function') return plainCopy(toJSON.call(value));
  const copy: Record<string, unknown> = {};
  for (const key of Object.keys(value)) copy[key] = plainCopy((value as Record<string, unknown>)[key]);
  return copy;
}

/** The list with every `cat` naming no category set to null; untouched records stay the same objects. */
export function withKnownCats<T extends { readonly cat?: string | null }>(
  list: readonly T[],
  categories: readonly { readonly id: string }[],
): T[] {
  const ids = new Set(categories.map((c) => c.id));
  return list.map((item) => (item.cat !== null && item.cat !== undefined && !ids.has(item.cat) ? { ...item, cat: null } : item));
}

/**
 * The list with every record whose id repeats an earlier one given a fresh id,
 * so no record shadows another; the others stay the same objects. Linear.
 */
export function withUniqueIds<T extends { readonly id: string }>(list: readonly T[]): T[] {
  const seen = new Set<string>();
  let repeats = false;
  for (const item of list) {
    if (seen.has(item.id)) repeats = true;
    else seen.add(item.id);
  }
  if (!repeats) return list as T[];
  const taken = new Set<string>();
  return list.map((item) => {
    if (!taken.has(item.id)) {
      taken.add(item.id);
      return item;
    }
    let id = newId();
    while (seen.has(id) || taken.has(id)) id = newId();
    taken.add(id);
    return { ...item, id };
  });
}

/** The record with that id patched, or `itself` appended when the list lacks it. */
export function patched<T extends { readonly id: string }>(list: readonly T[], id: string, patch: Partial<T>, itself: T): T[] {
  const i = list.findIndex((x) => x.id === id);
  return i < 0 ? [...list, itself] : replacedAt(list, i, { ...list[i], ...patch });
}

export function without<T extends { readonly id: string }>(list: readonly T[], id: string): T[] {
  const i = list.findIndex((x) => x.id === id);
  return i < 0 ? (list as T[]) : removedAt(list, i);
}

function replacedAt<T>(list: readonly T[], i: number, item: T): T[] {
  const copy = list.slice();
  copy[i] = item;
  noteReplaced(list, copy, [i]);
  return copy;
}

function removedAt<T>(list: readonly T[], i: number): T[] {
  return [...list.slice(0, i), ...list.slice(i + 1)];
}

/** Contents fit to load, or null: without a list of entries, a later save would write an empty vault over the real one. */
export function loadable(payload: unknown): Partial<VaultPayload> | null {
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) return null;
  return Array.isArray((payload as { entries?: unknown }).entries) ? (payload as Partial<VaultPayload>) : null;
}
