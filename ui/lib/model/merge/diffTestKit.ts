// Fixtures and the merge invariant the diff and merge tests share.

import { expect } from 'vitest';
import type { Category, Entry, Note } from '../records';
import { defaultSettings, type VaultSettings } from '../vault';
import { mergeCategories, mergeCategoryLists, type EntryDiff, type MergeChoices, type ModifiedChoice, type NoteDiff } from './vaultDiff';

export const march5 = Date.UTC(2025, 2, 5, 12);

export function entry(over: Partial<Entry> = {}): Entry {
  return {
    id: 'e1',
    name: 'Mail',
    user: 'me',
    url: 'mail.example.com',
    color: 'fc-violet',
    strength: 'good',
    used: march5,
    fav: false,
    cat: null,
    password: 'pw-1',
    email: '',
    phone: '',
    notes: '',
    securityQuestions: [],
    customFields: [],
    ...over,
  };
}

export function note(over: Partial<Note> = {}): Note {
  return { id: 'n1', title: 'Wifi', text: 'secret', cat: null, created: 1, used: march5, ...over };
}

export const cat = (id: string, label: string, color = 'cat-red'): Category => ({ id, label, color });

export function settings(over: Partial<VaultSettings> = {}): VaultSettings {
  return { ...defaultSettings(), categories: [cat('c1', 'Work')], ...over };
}

/** Deep-frozen copies, as the store hands them out: a function that writes into its input throws. */
export function frozen<T>(value: T): T {
  const copy = structuredClone(value);
  const freeze = (v: unknown) => {
    if (v && typeof v === 'object') {
      Object.values(v).forEach(freeze);
      Object.freeze(v);
    }
  };
  freeze(copy);
  return copy;
}

/** The wizard's date: numeric year, short month, day in English (UTC here, so every zone agrees). */
export const englishDate = new Intl.DateTimeFormat('en', { year: 'numeric', month: 'short', day: 'numeric', timeZone: 'UTC' });
export const mergeDate = (ms: number) => englishDate.format(ms);

export function idMaker(prefix = 'new') {
  let n = 0;
  return () => `${prefix}-${++n}`;
}

export function choices(over: { addedDrop?: string[]; removedDrop?: string[]; modified?: [string, ModifiedChoice][] } = {}): MergeChoices {
  return {
    addedDrop: new Set(over.addedDrop ?? []),
    removedDrop: new Set(over.removedDrop ?? []),
    modifiedChoice: new Map(over.modified ?? []),
  };
}

export const keys = (diff: EntryDiff | NoteDiff) => ({
  added: diff.added.map((i) => i.key),
  removed: diff.removed.map((i) => i.key),
  modified: diff.modified.map((i) => i.key),
  unchanged: diff.unchanged,
});

// ---- the invariant ------------------------------------------------------------

export type Rec = { id: string; used?: unknown } & Record<string, unknown>;

/** A value as text with its keys in order, so two records with the same content read the same. */
export function canonical(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map(canonical).join(',')}]`;
  if (v && typeof v === 'object') {
    const fields = Object.entries(v).filter(([, x]) => x !== undefined);
    fields.sort(([x], [y]) => (x < y ? -1 : x > y ? 1 : 0));
    return `{${fields.map(([k, x]) => `${JSON.stringify(k)}:${canonical(x)}`).join(',')}}`;
  }
  return Number.isNaN(v) ? 'NaN' : (JSON.stringify(v) ?? 'undefined');
}

/** A record's content without its id. */
export const content = (r: object) => canonical({ ...r, id: undefined });

export function isObject(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null;
}

/**
 * Checks a merge against the diff it was made from:
 * - every local and remote record is covered once, by an item or as an equal pair;
 * - every record of either side is in the result (an equal pair once), or was
 *   unticked, or lost its side by "device"/"drive"; nothing else is there;
 * - each id is in the result once; of this device's records the first of each
 *   id keeps it (as the record itself), then of the other side's entries the
 *   first whose id is still free; every Drive note and every copy is a new record.
 */
export function checkMerge(
  kind: 'entries' | 'notes',
  localIn: readonly unknown[] | null | undefined,
  remoteIn: readonly unknown[] | null | undefined,
  diff: EntryDiff | NoteDiff,
  decided: MergeChoices,
  merged: readonly Rec[],
) {
  const local = (Array.isArray(localIn) ? localIn : []) as Rec[];
  const remote = (Array.isArray(remoteIn) ? remoteIn : []) as Rec[];
  const label = kind === 'entries' ? 'name' : 'title';

  // Coverage.
  const localCovered = new Set<number>();
  const remoteCovered = new Set<number>();
  const cover = (set: Set<number>, i: number) => {
    expect(set.has(i), `position ${i} twice`).toBe(false);
    set.add(i);
  };
  for (const item of diff.added) cover(remoteCovered, item.remoteIndex);
  for (const item of diff.removed) cover(localCovered, item.localIndex);
  for (const item of diff.modified) {
    cover(localCovered, item.localIndex);
    cover(remoteCovered, item.remoteIndex);
  }
  const equalLocal = local.map((_, i) => i).filter((i) => isObject(local[i]) && !localCovered.has(i));
  const equalRemote = remote.filter((r, j) => isObject(r) && !remoteCovered.has(j));
  expect(equalLocal.length).toBe(diff.unchanged);
  expect(equalRemote.length).toBe(diff.unchanged);

  // Accounting: positions of the records that must be there, and the copies.
  const keptLocal: number[] = [...equalLocal];
  const keptRemote: number[] = [];
  const copies: string[] = [];
  for (const item of diff.added) if (!decided.addedDrop.has(item.key)) keptRemote.push(item.remoteIndex);
  for (const item of diff.removed) if (!decided.removedDrop.has(item.key)) keptLocal.push(item.localIndex);
  for (const item of diff.modified) {
    const choice = decided.modifiedChoice.get(item.key);
    if (choice === 'device') keptLocal.push(item.localIndex);
    else if (choice === 'drive') keptRemote.push(item.remoteIndex);
    else {
      const r = remote[item.remoteIndex];
      const used = r.used;
      const date = typeof used === 'number' && Math.abs(used) <= 8.64e15 ? mergeDate(used) : '—';
      keptLocal.push(item.localIndex);
      const name = typeof r[label] === 'string' ? r[label] : '';
      copies.push(content({ ...r, [label]: `${name} (${date})` }));
    }
  }
  const wanted = [...keptLocal.map((i) => content(local[i])), ...keptRemote.map((j) => content(remote[j])), ...copies];
  expect(merged.map(content).sort()).toEqual(wanted.sort());

  // Ids.
  const ids = merged.map((r) => r.id);
  expect(new Set(ids).size).toBe(ids.length);
  const inResult = new Set<unknown>(merged);
  const claimed = new Set<unknown>();
  for (const i of keptLocal.sort((x, y) => x - y)) {
    const first = !claimed.has(local[i].id);
    claimed.add(local[i].id);
    expect(inResult.has(local[i]), `local ${i} as itself`).toBe(first);
  }
  for (const j of keptRemote.sort((x, y) => x - y)) {
    const first = kind === 'entries' && !claimed.has(remote[j].id);
    claimed.add(remote[j].id);
    expect(inResult.has(remote[j]), `remote ${j} as itself`).toBe(first);
  }
}

/**
 * A merge of categories as it must be: each id of either side once, the kept
 * side's records first and as they are; an other-side category left out only
 * when its id is the kept side's or a kept one has its label and colour, and
 * then its id leads to that one.
 */
export function checkCategoryMerge(kept: readonly Category[] | undefined, other: readonly Category[] | undefined) {
  const k = kept ?? [];
  const o = other ?? [];
  const { categories, keptIds } = mergeCategoryLists(kept, other);
  expect(mergeCategories(kept, other)).toEqual(categories);
  const ids = categories.map((c) => c.id);
  expect(new Set(ids).size).toBe(ids.length);
  const keptIdsAll = [...new Set(k.map((c) => c.id))];
  expect(ids.slice(0, keptIdsAll.length)).toEqual(keptIdsAll);
  for (const c of categories) expect(c).toBe([...k, ...o].find((x) => x.id === c.id));
  for (const c of o) {
    // A repeated id is its first record's.
    if (ids.includes(c.id) || o.find((x) => x.id === c.id) !== c) continue;
    const twin = keptIds.get(c.id);
    if (twin === undefined) {
      expect(k.some((x) => x.id === c.id)).toBe(true);
    } else {
      expect(k.find((x) => x.id === twin)).toMatchObject({ label: c.label, color: c.color });
    }
  }
  const keptOnes = categories.slice(0, keptIdsAll.length);
  for (const c of categories.slice(keptIdsAll.length)) {
    expect(keptOnes.some((x) => x.label === c.label && x.color === c.color)).toBe(false);
  }
}
