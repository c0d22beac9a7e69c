// Merging another vault file into the open vault. Pure: every function returns
// new lists and leaves its inputs as they were, so the caller can compute the
// whole result before writing anything and put everything back if the write fails.

import { newId, type VaultPayload } from '../vault';
import type { Category, Entry, Note } from '../records';

export type ImportMode = 'replace' | 'addNew' | 'dateSuffix';

/** Imported category id → the id it has in the merged list. */
export type CategoryRemap = ReadonlyMap<string, string>;

export interface CategoryMerge {
  categories: Category[];
  remap: CategoryRemap;
}

export interface ImportPreview {
  added: number;
  collisions: number;
}

type Item = { readonly cat?: string | null };

const labelKey = (label: string) => (label ?? '').trim().toLowerCase();
const nameKey = (name: string) => (name ?? '').trim();

/** The local short date form of the interface language, e.g. 3/14/2025 in English. */
function importDate(used: number, language: string): string {
  return new Date(used).toLocaleDateString(language);
}

export function mergeImportedCategories(vaultCategories: readonly Category[], importedCategories: readonly Category[]): CategoryMerge {
  const categories: Category[] = vaultCategories.map((c) => ({ ...c }));
  const byLabel = new Map<string, string>();
  for (const c of categories) byLabel.set(labelKey(c.label), c.id);
  const ids = new Set(categories.map((c) => c.id));
  const remap = new Map<string, string>();
  for (const c of importedCategories) {
    const key = labelKey(c.label);
    const match = byLabel.get(key);
    if (match !== undefined) {
      remap.set(c.id, match);
      continue;
    }
    // An older copy can carry an id the vault has since given to a renamed
    // category; keeping it would leave two categories under one id.
    const id = ids.has(c.id) ? newId() : c.id;
    categories.push({ id, label: c.label, color: c.color });
    ids.add(id);
    byLabel.set(key, id);
    remap.set(c.id, id);
  }
  return { categories, remap };
}

function remapCat(cat: string | null | undefined, remap: CategoryRemap | undefined): string | null {
  if (cat === null || cat === undefined) return null;
  if (remap === undefined) return cat;
  return remap.get(cat) ?? null;
}

export function remapImportedCategories<T extends Item>(entries: readonly T[], remap: CategoryRemap): T[] {
  return entries.map((e) => {
    if (e.cat === null || e.cat === undefined) return { ...e };
    return { ...e, cat: remap.get(e.cat) ?? null };
  });
}

function copyImportedEntry(entry: Entry, name: string = entry.name): Entry {
  const copy: Entry = { ...entry, id: newId(), name };
  if (Array.isArray(entry.securityQuestions)) copy.securityQuestions = entry.securityQuestions.map((q) => ({ ...q }));
  if (Array.isArray(entry.customFields)) copy.customFields = entry.customFields.map((f) => ({ ...f }));
  return copy;
}

function vaultNames(vaultEntries: readonly Entry[]): Set<string> {
  return new Set(vaultEntries.map((e) => nameKey(e.name)));
}

export function mergeImportedEntries(
  vaultEntries: readonly Entry[],
  importedEntries: readonly Entry[],
  mode: ImportMode,
  language: string,
): Entry[] {
  if (mode === 'replace') return importedEntries.map((e) => copyImportedEntry(e));
  const names = vaultNames(vaultEntries);
  const result: Entry[] = vaultEntries.map((e) => ({ ...e }));
  for (const e of importedEntries) {
    const collides = names.has(nameKey(e.name));
    if (!collides) result.push(copyImportedEntry(e));
    else if (mode === 'dateSuffix') result.push(copyImportedEntry(e, `${e.name} (${importDate(e.used, language)})`));
  }
  return result;
}

export function previewImport(vaultEntries: readonly Entry[], importedEntries: readonly Entry[], mode: ImportMode): ImportPreview {
  const names = vaultNames(vaultEntries);
  const collisions = importedEntries.filter((e) => names.has(nameKey(e.name))).length;
  const added = mode === 'addNew' ? importedEntries.length - collisions : importedEntries.length;
  return { added, collisions };
}

const normaliseText = (text: string) => (text ?? '').replace(/\r\n/g, '\n').trim();

export function mergeImportedNotes(
  vaultNotes: readonly Note[],
  importedNotes: readonly Note[],
  remap: CategoryRemap | undefined,
  language: string,
): Note[] {
  const byTitle = new Map<string, Note[]>();
  for (const n of vaultNotes) {
    const key = nameKey(n.title);
    const group = byTitle.get(key);
    if (group) group.push(n);
    else byTitle.set(key, [n]);
  }
  const result: Note[] = vaultNotes.map((n) => ({ ...n }));
  for (const n of importedNotes) {
    const cat = remapCat(n.cat, remap);
    const text = normaliseText(n.text);
    const same = byTitle.get(nameKey(n.title));
    if (same?.some((v) => normaliseText(v.text) === text && (v.cat ?? null) === cat)) continue;
    const title = same ? `${n.title} (${importDate(n.used, language)})` : n.title;
    result.push({ ...n, id: newId(), cat, title });
  }
  return result;
}

/** The payload of a file read for import; a reply without an entry list is a damaged file. */
export function checkImportedPayload(reply: unknown): VaultPayload {
  if (reply === null || typeof reply !== 'object' || !Array.isArray((reply as { entries?: unknown }).entries)) {
    throw 'error.vault.corrupted';
  }
  return reply as VaultPayload;
}

export function importedCategories(payload: VaultPayload): readonly Category[] {
  const list = payload.settings?.categories;
  return Array.isArray(list) ? list : [];
}

export function importedNotes(payload: VaultPayload): readonly Note[] {
  return Array.isArray(payload.notes) ? payload.notes : [];
}

/** The newest `used` time among the file's entries and notes, or null when none is known. */
export function importLastModified(payload: VaultPayload): number | null {
  let last: number | null = null;
  for (const item of [...payload.entries, ...importedNotes(payload)]) {
    const used = item.used;
    if (typeof used === 'number' && Number.isFinite(used) && (last === null || used > last)) last = used;
  }
  return last;
}

export interface ImportVault {
  entries: readonly Entry[];
  notes: readonly Note[];
  categories: readonly Category[];
}

export interface ImportChoice {
  mode: ImportMode;
  includeNotes: boolean;
  language: string;
}

export interface ImportPlan {
  /** The merged list; equal in content to the vault's when `addsCategories` is false. */
  categories: Category[];
  /** Whether the merged list is longer than the vault's, so it must be stored. */
  addsCategories: boolean;
  entries: Entry[];
  /** The merged notes, or null when notes do not come along (the vault's stay as they are). */
  notes: Note[] | null;
}

/**
 * Everything an import will write, computed before anything is written: the
 * caller stores it in one go and, when the save fails, puts back the vault's
 * categories along with its entries and notes.
 */
export function planImport(vault: ImportVault, payload: VaultPayload, choice: ImportChoice): ImportPlan {
  const { categories, remap } = mergeImportedCategories(vault.categories, importedCategories(payload));
  const entries = mergeImportedEntries(vault.entries, remapImportedCategories(payload.entries, remap), choice.mode, choice.language);
  const fileNotes = importedNotes(payload);
  const notes = choice.includeNotes && fileNotes.length > 0 ? mergeImportedNotes(vault.notes, fileNotes, remap, choice.language) : null;
  return { categories, addsCategories: categories.length > vault.categories.length, entries, notes };
}
