// The records inside the decrypted vault and the small helpers every entry and
// note screen shares. Records are plain JSON objects; the native side never
// looks inside them.

export interface SecurityQuestion {
  label: string;
  value: string;
}

export interface CustomField {
  label: string;
  value: string;
}

export interface KeyFile {
  name: string;
  /** The file's bytes in padded standard base64. */
  data: string;
}

export type EntryType = 'card' | 'env';
export type EntryKind = 'password' | EntryType;
export type StrengthLabel = 'good' | 'mid' | 'weak';

export interface Entry {
  id: string;
  name: string;
  user: string;
  url: string;
  color: string;
  strength: StrengthLabel;
  used: number;
  fav: boolean;
  cat: string | null;
  password: string;
  email: string;
  phone: string;
  notes: string;
  securityQuestions: SecurityQuestion[];
  customFields: CustomField[];
  /** Absent for a login. */
  type?: EntryType;
  cardHolder?: string;
  cardNumber?: string;
  cardExpiry?: string;
  cardCvv?: string;
  cardPin?: string;
  cardBrand?: string;
  envText?: string;
  keyFiles?: KeyFile[];
}

export interface Note {
  id: string;
  title: string;
  text: string;
  cat: string | null;
  created: number;
  used: number;
}

export interface Category {
  id: string;
  label: string;
  color: string;
}

export const keyFileMaxBytes = 65536;

export const entryColorClasses = ['fc-azure', 'fc-coral', 'fc-grass', 'fc-violet', 'fc-amber', 'fc-slate', 'fc-rose', 'fc-teal'] as const;

export const categoryColors = [
  'cat-red',
  'cat-orange',
  'cat-amber',
  'cat-lime',
  'cat-green',
  'cat-teal',
  'cat-cyan',
  'cat-blue',
  'cat-indigo',
  'cat-violet',
  'cat-pink',
  'cat-slate',
] as const;

export type CategoryColor = (typeof categoryColors)[number];

/** Not a secret: ordinary random numbers are enough for a colour. */
export function randomCategoryColor(): CategoryColor {
  return categoryColors[Math.floor(Math.random() * categoryColors.length)];
}

type HasCat = { cat?: string | null };

export function categoryOf(item: HasCat, categories: readonly Category[]): Category | null {
  const cat = item.cat;
  if (cat === null || cat === undefined) return null;
  return categories.find((c) => c.id === cat) ?? null;
}

function pruneCategories<T extends HasCat>(items: T[], categories: readonly Category[]): T[] {
  const ids = new Set(categories.map((c) => c.id));
  for (const item of items) {
    if (item.cat !== null && item.cat !== undefined && !ids.has(item.cat)) item.cat = null;
  }
  return items;
}

export function pruneEntryCategories(entries: Entry[], categories: readonly Category[]): Entry[] {
  return pruneCategories(entries, categories);
}

export function pruneNoteCategories(notes: Note[], categories: readonly Category[]): Note[] {
  return pruneCategories(notes, categories);
}

export function noteMatchesQuery(note: Pick<Note, 'title'>, query: string): boolean {
  const q = query.trim().toLowerCase();
  return q === '' || note.title.toLowerCase().includes(q);
}

// "http(s)://" and a host of ASCII letters, digits, hyphens and dots up to the
// path, query, fragment or end: the form nearly every stored address takes.
const PLAIN_HOST = /^https?:\/\/([a-z0-9-]+(?:\.[a-z0-9-]+)*)(?:[/?#]|$)/i;

/**
 * The URL parser's host for the plain form, or null when the parser itself
 * must decide: a last label that is not a letter first may be read as an IPv4
 * number, and "xn--" labels are checked as Punycode.
 */
function plainHostOf(text: string): string | null {
  const m = PLAIN_HOST.exec(text);
  if (m === null) return null;
  const host = m[1].toLowerCase();
  const last = host.slice(host.lastIndexOf('.') + 1);
  if (!/^[a-z]/.test(last) || host.includes('xn--')) return null;
  return host;
}

export function hostnameOf(text: string | null | undefined): string | null {
  if (!text) return null;
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const withScheme = trimmed.includes('://') ? trimmed : `https://${trimmed}`;
  // Unlocking a large vault reads every entry's host; the parser costs microseconds each.
  const plain = plainHostOf(withScheme);
  if (plain !== null) return plain;
  try {
    const host = new URL(withScheme).hostname;
    return host === '' ? null : host;
  } catch {
    return null;
  }
}

export function entryKind(entry: { type?: string | null }): EntryKind {
  return entry.type === 'card' || entry.type === 'env' ? entry.type : 'password';
}

/** The colour a saved entry gets: its own, or for a new one a pick from the name as typed. */
export function entryColorFor(name: string, existing?: Pick<Entry, 'color'> | null): string {
  if (existing) return existing.color;
  if (name === '') return entryColorClasses[0];
  let sum = 0;
  // charCodeAt per code unit, stepping over whole characters: the leading surrogate counts.
  for (const ch of name) sum += ch.charCodeAt(0);
  return entryColorClasses[sum % entryColorClasses.length];
}

export function strengthLabelFor(score: number): StrengthLabel {
  if (score >= 4) return 'good';
  if (score === 3) return 'mid';
  return 'weak';
}
