// The settings that differ between two vaults, and the merged category list.

import type { DeepReadonly, VaultSettings } from '../vault';
import { group, isRecord, listOf, type Fields, type Groups } from './diffInput';
import type { ListInput, SettingsChange, SettingsDiff, StoredCategory } from './diffTypes';

const settingFields = ['clearClipboard', 'autoLock', 'theme', 'checkBreaches', 'fetchFavicons', 'warnUpdates'] as const;

type SettingsInput = DeepReadonly<VaultSettings> | null | undefined;

function categoriesOf(settings: SettingsInput): readonly StoredCategory[] {
  return listOf(isRecord(settings) ? (settings.categories as ListInput<StoredCategory>) : undefined);
}

/**
 * The same categories, in any order: the same count, and each local one has a
 * remote twin in id, label and colour. Each remote category is the twin of one
 * local category only, so a repeated id cannot hide a category of the other side.
 */
function sameCategories(local: readonly StoredCategory[], remote: readonly StoredCategory[]): boolean {
  if (local.length !== remote.length) return false;
  const byId: Groups = new Map();
  remote.forEach((c, i) => {
    if (isRecord(c)) group(byId, c.id, i);
  });
  const matched = new Uint8Array(remote.length);
  return local.every((c) => {
    if (!isRecord(c)) return false;
    const at = byId.get(c.id);
    if (at === undefined) return false;
    const twin = (i: number) => matched[i] === 0 && remote[i].label === c.label && remote[i].color === c.color;
    const i = typeof at === 'number' ? (twin(at) ? at : -1) : (at.find(twin) ?? -1);
    if (i < 0) return false;
    matched[i] = 1;
    return true;
  });
}

/** The settings that differ, in a fixed order; no default is applied to an absent value. */
export function diffSettings(local: SettingsInput, remote: SettingsInput): SettingsDiff {
  const a = (isRecord(local) ? local : {}) as Fields;
  const b = (isRecord(remote) ? remote : {}) as Fields;
  const changed: SettingsChange[] = [];
  for (const field of settingFields) {
    if (a[field] !== b[field]) changed.push({ field, local: a[field], remote: b[field] });
  }
  const mine = categoriesOf(local);
  const theirs = categoriesOf(remote);
  if (!sameCategories(mine, theirs)) changed.push({ field: 'categories', local: mine.length, remote: theirs.length });
  return { changed };
}

/** The merged categories, and for each one left out the id of the one kept in its place. */
export interface CategoryMerge {
  categories: StoredCategory[];
  keptIds: Map<string, string>;
}

/**
 * The merged vault's categories: every id of either side once, the kept side's
 * version where both have it, the kept side's order first. A category of the
 * other side with the label and colour of a kept one is that one (two fresh
 * vaults each made their own "Personal"), so it is left out and its records
 * move to the kept one. The kept side is the one whose settings the merged
 * vault keeps: Drive's after a first-connect merge, this device's after a
 * merge of another device's changes.
 */
export function mergeCategoryLists(kept: ListInput<StoredCategory>, other: ListInput<StoredCategory>): CategoryMerge {
  const categories: StoredCategory[] = [];
  const keptIds = new Map<string, string>();
  const ids = new Set<unknown>();
  const keptByLook = new Map<string, string>();
  const look = (c: StoredCategory) => JSON.stringify([c.label, c.color]);
  for (const c of listOf(kept)) {
    if (!isRecord(c) || ids.has(c.id)) continue;
    ids.add(c.id);
    categories.push(c);
    if (!keptByLook.has(look(c))) keptByLook.set(look(c), c.id);
  }
  for (const c of listOf(other)) {
    if (!isRecord(c) || ids.has(c.id)) continue;
    const twin = keptByLook.get(look(c));
    ids.add(c.id);
    if (twin !== undefined) {
      keptIds.set(c.id, twin);
      continue;
    }
    categories.push(c);
  }
  return { categories, keptIds };
}

/** The categories of `mergeCategoryLists`. */
export function mergeCategories(kept: ListInput<StoredCategory>, other: ListInput<StoredCategory>): StoredCategory[] {
  return mergeCategoryLists(kept, other).categories;
}
