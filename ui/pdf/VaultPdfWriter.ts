// The plain-text PDF of a vault: a small PDF 1.4 file in the two standard
// Helvetica fonts, written byte by byte here so no PDF library is needed.
// Loaded only when the user exports.

import { formatCardNumber } from '../lib/model/cards';
import { parseEnvText } from '../lib/model/envText';
import { localeDateTime, numericDateTime } from '../lib/i18n/format';
import { entryKind, type Category, type Entry, type Note } from '../lib/model/records';
import type { DeepReadonly } from '../lib/model/vault';
import { helveticaWidth } from './helveticaWidths';
import { escapePdfText, PDF_MARKER_NOTE, pdfTextNeedsMarkers, wrapPdfLine, wrapPdfText } from './pdfText';

/** One line of the document, before escaping. */
export interface PdfLine {
  text: string;
  bold: boolean;
  size: number;
  indent: number;
  spacingBefore: number;
}

export interface PdfPage {
  lines: PdfLine[];
}

export interface PdfDocument {
  bytes: Uint8Array;
  /** Some character could not be shown and was written as <U+code>. */
  markers: boolean;
}

export interface PdfWriterOptions {
  /** The export's time, in ms since the epoch. */
  now?: number;
}

type Names = ReadonlyMap<string, string>;
type ReadEntry = DeepReadonly<Entry>;
type ReadNote = DeepReadonly<Note>;

const PAGE_WIDTH = 612;
const PAGE_HEIGHT = 792;
const MARGIN = 54;
const TOP = PAGE_HEIGHT - MARGIN;
// No glyph may pass this x.
const RIGHT = PAGE_WIDTH - MARGIN;

interface LineStyle {
  bold?: boolean;
  indent?: number;
  spacingBefore?: number;
}

const line = (text: string, size: number, style: LineStyle = {}): PdfLine => ({
  text,
  bold: style.bold ?? false,
  size,
  indent: style.indent ?? 0,
  spacingBefore: style.spacingBefore ?? 0,
});

const WRAP_UNITS = 80;

/**
 * Most lines are short printable ASCII: measured here in one pass over the
 * code units, in font units times size as the wrapping does, so the answer
 * is the same as its own.
 */
function fitsPlain(l: PdfLine): boolean {
  const t = l.text;
  if (t.length > WRAP_UNITS) return false;
  let units = 0;
  for (let i = 0; i < t.length; i++) {
    const c = t.charCodeAt(i);
    if (c < 0x20 || c > 0x7e) return false;
    units += helveticaWidth(c, l.bold);
  }
  return units * l.size <= (RIGHT - MARGIN - l.indent) * 1000;
}

/**
 * The line as the lines it wraps into. Continuations keep the indent, font and
 * size; the space above them is at most a wrapped notes line's, so a long
 * title does not read as two entries.
 */
const PAIR: LineStyle = { indent: 12, spacingBefore: 4 };
const HEADING: LineStyle = { bold: true, indent: 12, spacingBefore: 6 };
const ITEM: LineStyle = { indent: 22, spacingBefore: 2 };
const BODY_STYLE = { size: 11, indent: 22 };

function wrapped(l: PdfLine): PdfLine[] {
  if (fitsPlain(l)) return [l];
  const pieces = wrapPdfLine(l);
  for (let i = 1; i < pieces.length; i++) pieces[i].spacingBefore = Math.min(l.spacingBefore, 2);
  return pieces;
}

function push(out: PdfLine[], l: PdfLine): void {
  for (const piece of wrapped(l)) out.push(piece);
}

const asText = (v: unknown): string => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

/** A date the fonts can show: the language's own form, or digits where it has letters they lack. */
function shownDate(ms: number, formatted: string): string {
  return pdfTextNeedsMarkers(formatted) ? numericDateTime(ms) : formatted;
}

function pairLines(out: PdfLine[], pairs: ReadonlyArray<readonly [string, unknown]>): void {
  for (const [label, raw] of pairs) {
    const value = asText(raw);
    if (value.trim() === '') continue;
    push(out, line(`${label}: ${value}`, 11, PAIR));
  }
}

function commonPairs(item: { cat: string | null; used: number }, names: Names): Array<[string, unknown]> {
  const category = item.cat === null || item.cat === undefined ? '' : (names.get(item.cat) ?? '');
  const used = Number(item.used);
  return [
    ['Category', category],
    ['Last modified', shownDate(used, localeDateTime(used))],
  ];
}

function heading(out: PdfLine[], text: string): void {
  push(out, line(text, 11, HEADING));
}

// Split at line breaks and wrapped; an empty line stays an empty line.
function bodyLines(out: PdfLine[], text: string): void {
  for (const part of text.split(/\r?\n/)) {
    for (const piece of wrapPdfText(part, BODY_STYLE)) out.push(line(piece, 11, ITEM));
  }
}

function labelledLines(out: PdfLine[], title: string, items: ReadonlyArray<{ label: string; value: string }>, unnamed: string): void {
  if (items.length === 0) return;
  heading(out, title);
  for (const item of items) {
    const label = asText(item.label) || unnamed;
    push(out, line(`${label}: ${asText(item.value)}`, 11, ITEM));
  }
}

export function entryPdfLines(entry: ReadEntry, names: Names): PdfLine[] {
  const out: PdfLine[] = [];
  const kind = entryKind(entry);
  const tag = kind === 'card' ? ' [Card]' : kind === 'env' ? ' [Env]' : '';
  push(out, line(`${asText(entry.name) || '(unnamed)'}${tag}`, 14, { bold: true, spacingBefore: 18 }));

  const pairs: Array<[string, unknown]> = [];
  if (kind === 'password') {
    pairs.push(['URL', entry.url], ['Username', entry.user], ['Email', entry.email], ['Phone', entry.phone]);
    pairs.push(['Password', entry.password]);
  } else if (kind === 'card') {
    const brand = asText(entry.cardBrand);
    pairs.push(['Holder', entry.cardHolder]);
    pairs.push(['Number', formatCardNumber(asText(entry.cardNumber), entry.cardBrand)]);
    pairs.push(['Brand', brand === 'unknown' ? '' : brand]);
    pairs.push(['Expiry', entry.cardExpiry], ['CVV', entry.cardCvv], ['PIN', entry.cardPin]);
  }
  pairs.push(...commonPairs(entry, names));
  pairLines(out, pairs);

  const envText = asText(entry.envText);
  if (kind === 'env' && envText.trim() !== '') {
    heading(out, 'Environment variables:');
    for (const env of parseEnvText(envText)) {
      if (env.kind === 'blank') continue;
      const text = env.kind === 'kv' ? `${env.key}=${env.value}` : env.raw;
      push(out, line(text, 11, ITEM));
    }
  }

  const notes = asText(entry.notes);
  if (notes.trim() !== '') {
    heading(out, 'Notes:');
    bodyLines(out, notes);
  }

  if (kind === 'password') labelledLines(out, 'Security questions:', entry.securityQuestions ?? [], '(question)');
  labelledLines(out, 'Custom fields:', entry.customFields ?? [], '(field)');
  return out;
}

export function notePdfLines(note: ReadNote, names: Names): PdfLine[] {
  const out: PdfLine[] = [];
  push(out, line(`${asText(note.title) || '(untitled)'} [Note]`, 14, { bold: true, spacingBefore: 18 }));
  pairLines(out, commonPairs(note, names));
  const text = asText(note.text);
  if (text.trim() !== '') {
    heading(out, 'Body:');
    bodyLines(out, text);
  }
  return out;
}

const height = (l: PdfLine) => l.size * 1.2;

/** The lines on pages; the first line of each page has no space above it. */
export function paginatePdfLines(lines: readonly PdfLine[]): PdfPage[] {
  const pages: PdfPage[] = [];
  let current: PdfLine[] = [];
  let y = TOP;
  for (const l of lines) {
    const drop = l.spacingBefore + height(l);
    if (current.length > 0 && y - drop < MARGIN) {
      pages.push({ lines: current });
      current = [];
      y = TOP;
    }
    if (current.length === 0) {
      const placed = l.spacingBefore === 0 ? l : { ...l, spacingBefore: 0 };
      current.push(placed);
      y -= height(placed);
    } else {
      current.push(l);
      y -= drop;
    }
  }
  if (current.length > 0) pages.push({ lines: current });
  if (pages.length === 0) pages.push({ lines: [] });
  return pages;
}

/** A number as PDF writes it: the shortest form that reads back the same, never with an exponent. */
export function pdfNumber(x: number): string {
  if (!Number.isFinite(x)) throw new RangeError(`not a finite number: ${x}`);
  const s = String(x);
  if (!s.includes('e')) return s;
  const m = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(s);
  if (m === null) return s;
  const [, sign, int, frac = '', expText] = m;
  const exp = Number(expText);
  const digits = int + frac;
  if (exp < 0) return `${sign}0.${'0'.repeat(-exp - 1)}${digits}`;
  return sign + digits + '0'.repeat(exp - frac.length);
}

/** The page's content stream: one text object, each line placed relative to the one before. */
export function pdfPageContent(page: PdfPage): string {
  let out = 'BT\n';
  let prevX = 0;
  let prevY = 0;
  let font = '';
  let size = NaN;
  let cursor = TOP;
  for (const l of page.lines) {
    const f = l.bold ? 'F2' : 'F1';
    if (f !== font || l.size !== size) {
      out += `/${f} ${pdfNumber(l.size)} Tf\n`;
      font = f;
      size = l.size;
    }
    cursor = cursor - (l.spacingBefore + height(l));
    const x = MARGIN + l.indent;
    out += `${pdfNumber(x - prevX)} ${pdfNumber(cursor - prevY)} Td\n(${escapePdfText(l.text)}) Tj\n`;
    prevX = x;
    prevY = cursor;
  }
  return `${out}ET`;
}

/** Summary of what the document holds, e.g. "3 entries, 1 note". */
export function pdfSummary(entryCount: number, noteCount: number): string {
  let text = `${entryCount} ${entryCount === 1 ? 'entry' : 'entries'}`;
  if (noteCount > 0) text += `, ${noteCount} ${noteCount === 1 ? 'note' : 'notes'}`;
  return text;
}

function documentLines(
  entries: readonly ReadEntry[],
  categories: readonly DeepReadonly<Category>[],
  notes: readonly ReadNote[],
  now: number,
): { lines: PdfLine[]; markers: boolean } {
  const names = new Map<string, string>();
  for (const c of categories) names.set(c.id, asText(c.label));

  const body: PdfLine[] = [];
  for (const entry of entries) for (const l of entryPdfLines(entry, names)) body.push(l);
  if (notes.length > 0) {
    push(body, line('Secret notes', 16, { bold: true, spacingBefore: 24 }));
    for (const note of notes) for (const l of notePdfLines(note, names)) body.push(l);
  }

  const head: PdfLine[] = [];
  push(head, line('Kelvo vault export', 18, { bold: true }));
  // The web view's own locale, not the interface language.
  push(head, line(`Exported ${shownDate(now, new Date(now).toLocaleString())}`, 10, { spacingBefore: 6 }));
  const summary = `${pdfSummary(entries.length, notes.length)} - plain text. Keep this file safe.`;
  push(head, line(summary, 10, { spacingBefore: 4 }));

  const markers = body.some((l) => pdfTextNeedsMarkers(l.text)) || head.some((l) => pdfTextNeedsMarkers(l.text));
  if (markers) push(head, line(PDF_MARKER_NOTE, 10, { spacingBefore: 4 }));
  return { lines: head.concat(body), markers };
}

const encoder = new TextEncoder();
// The comment line after the header: four bytes above 0x7F mark the file as binary.
const BINARY_LINE = Uint8Array.of(0x25, 0xe2, 0xe3, 0xcf, 0xd3, 0x0a);

/** The objects, cross-reference table and trailer around the pages' contents. */
export function pdfFileBytes(contents: readonly string[]): Uint8Array {
  const n = contents.length;
  const parts: Uint8Array[] = [];
  const offsets: number[] = [];
  let at = 0;
  const put = (bytes: Uint8Array) => {
    parts.push(bytes);
    at += bytes.length;
  };
  const text = (s: string) => put(encoder.encode(s));
  const object = (num: number, body: string | Uint8Array[]) => {
    offsets[num] = at;
    text(`${num} 0 obj\n`);
    if (typeof body === 'string') text(body);
    else for (const b of body) put(b);
    text('\nendobj\n');
  };

  text('%PDF-1.4\n');
  put(BINARY_LINE);
  object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  const kids = contents.map((_, i) => `${3 + i} 0 R`).join(' ');
  object(2, `<< /Type /Pages /Kids [${kids}] /Count ${n} >>`);
  const regular = 2 * n + 3;
  const bold = 2 * n + 4;
  for (let i = 0; i < n; i++) {
    object(
      3 + i,
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE_WIDTH} ${PAGE_HEIGHT}] /Contents ${n + 3 + i} 0 R ` +
        `/Resources << /Font << /F1 ${regular} 0 R /F2 ${bold} 0 R >> >> >>`,
    );
  }
  for (let i = 0; i < n; i++) {
    const content = encoder.encode(contents[i]);
    object(n + 3 + i, [encoder.encode(`<< /Length ${content.length} >>\nstream\n`), content, encoder.encode('\nendstream')]);
  }
  object(regular, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  object(bold, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>');

  const size = 2 * n + 5;
  const xref = at;
  let table = `xref\n0 ${size}\n0000000000 65535 f \n`;
  for (let num = 1; num < size; num++) table += `${String(offsets[num]).padStart(10, '0')} 00000 n \n`;
  table += `trailer\n<< /Size ${size} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  text(table);

  const out = new Uint8Array(at);
  let pos = 0;
  for (const p of parts) {
    out.set(p, pos);
    pos += p.length;
  }
  return out;
}

/** The document's bytes, and whether some character had to be written as a marker. */
export function vaultPdfDocument(
  entries: readonly ReadEntry[],
  categories: readonly DeepReadonly<Category>[] = [],
  notes: readonly ReadNote[] = [],
  options: PdfWriterOptions = {},
): PdfDocument {
  const { lines, markers } = documentLines(entries, categories, notes, options.now ?? Date.now());
  const contents = paginatePdfLines(lines).map(pdfPageContent);
  return { bytes: pdfFileBytes(contents), markers };
}

/** The vault's plain-text PDF as bytes. */
export function VaultPdfWriter(
  entries: readonly ReadEntry[],
  categories: readonly DeepReadonly<Category>[] = [],
  notes: readonly ReadNote[] = [],
  options: PdfWriterOptions = {},
): Uint8Array {
  return vaultPdfDocument(entries, categories, notes, options).bytes;
}
