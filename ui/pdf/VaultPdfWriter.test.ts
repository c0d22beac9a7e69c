import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { numericDateTime } from '../lib/i18n/format';
import type { Category, Entry, Note } from '../lib/model/records';
import { entry as kitEntry } from '../lib/model/merge/diffTestKit';
import { languageStore } from '../stores/language.svelte';
import { PDF_MARKER_NOTE, pdfTextNeedsMarkers, pdfTextWidth, wrapPdfLine } from './pdfText';
import {
  entryPdfLines,
  notePdfLines,
  paginatePdfLines,
  pdfNumber,
  pdfPageContent,
  VaultPdfWriter,
  vaultPdfDocument,
  type PdfLine,
} from './VaultPdfWriter';

// ---- fixtures ---------------------------------------------------------------------

const USED = Date.UTC(2026, 0, 15, 9, 30);
const NOW = Date.UTC(2026, 11, 16, 13, 0);

// The merge kit's login as a GitHub account.
function login(over: Partial<Entry> = {}): Entry {
  return kitEntry({ name: 'GitHub', user: 'ana', url: 'https://github.com', color: 'fc-azure', used: USED, password: 'hunter2', ...over });
}

const card = (over: Partial<Entry> = {}): Entry =>
  login({
    name: 'Visa',
    type: 'card',
    url: '',
    user: '',
    password: '',
    cardHolder: 'Ana Silva',
    cardNumber: '4111111111111111',
    cardBrand: 'visa',
    cardExpiry: '04/29',
    cardCvv: '123',
    cardPin: '9876',
    ...over,
  });

const note = (over: Partial<Note> = {}): Note => ({
  id: 'n1',
  title: 'Wi-Fi',
  text: 'router: admin',
  cat: null,
  created: USED,
  used: USED,
  ...over,
});

const NAMES = new Map([['c1', 'Work']]);
const CATEGORIES: Category[] = [{ id: 'c1', label: 'Work', color: 'teal' }];

const texts = (lines: readonly PdfLine[]) => lines.map((l) => l.text);
// Some ICU versions put a narrow no-break space before AM/PM, which the fonts
// lack: such a date is written in digits.
const shownDate = (ms: number, text: string) => (pdfTextNeedsMarkers(text) ? numericDateTime(ms) : text);
const lastModified = `Last modified: ${shownDate(
  USED,
  new Date(USED).toLocaleString('en-US', {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  }),
)}`;

afterEach(() => languageStore.setLang('en'));

// ---- the tools that read the file -------------------------------------------------

const work = mkdtempSync(join(tmpdir(), 'kelvo-pdf-test-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));
let fileCount = 0;

function saved(bytes: Uint8Array): string {
  const path = join(work, `doc-${++fileCount}.pdf`);
  writeFileSync(path, bytes);
  return path;
}

function qpdfCheck(path: string): string {
  // Exits non-zero on any error, warnings included (status 3).
  return execFileSync('qpdf', ['--check', path], { encoding: 'utf8' });
}

/** The text of each page, as poppler reads it in content order. */
function pageTexts(path: string): string[] {
  const out = execFileSync('pdftotext', ['-raw', '-enc', 'UTF-8', path, '-'], { encoding: 'utf8', maxBuffer: 1 << 28 });
  const pages = out.split('\f');
  pages.pop(); // after the last form feed
  return pages;
}

const textLines = (path: string) => pageTexts(path).flatMap((p) => p.split('\n').filter((l) => l !== ''));

interface Word {
  page: number;
  xMin: number;
  xMax: number;
  yMin: number;
  text: string;
}

function words(path: string): Word[] {
  const html = execFileSync('pdftotext', ['-bbox', '-enc', 'UTF-8', path, '-'], { encoding: 'utf8', maxBuffer: 1 << 28 });
  const out: Word[] = [];
  let page = -1;
  const re = /<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)<\/word>/g;
  for (const m of html.matchAll(re)) {
    if (m[0] === '<page ') page++;
    else out.push({ page, xMin: Number(m[1]), yMin: Number(m[2]), xMax: Number(m[3]), text: unescapeHtml(m[4]) });
  }
  return out;
}

const unescapeHtml = (s: string) =>
  s.replaceAll('&lt;', '<').replaceAll('&gt;', '>').replaceAll('&quot;', '"').replaceAll('&#39;', "'").replaceAll('&amp;', '&');

const latin1 = (bytes: Uint8Array) => new TextDecoder('latin1').decode(bytes);

/** Every cross-reference offset must point at its object's first line. */
function checkStructure(bytes: Uint8Array): { pages: number; size: number } {
  const text = latin1(bytes); // one character per byte, so indices are byte offsets
  expect(text.startsWith('%PDF-1.4\n')).toBe(true);
  expect([...bytes.subarray(9, 15)]).toEqual([0x25, 0xe2, 0xe3, 0xcf, 0xd3, 0x0a]);
  const tail = /startxref\n(\d+)\n%%EOF\n$/.exec(text);
  expect(tail).not.toBeNull();
  const xref = Number(tail![1]);
  const head = /^xref\n0 (\d+)\n/.exec(text.slice(xref));
  expect(head).not.toBeNull();
  const size = Number(head![1]);
  const table = text.slice(xref + head![0].length, xref + head![0].length + 20 * size);
  expect(table.slice(0, 20)).toBe('0000000000 65535 f \n');
  for (let num = 1; num < size; num++) {
    const row = table.slice(20 * num, 20 * num + 20);
    expect(row).toMatch(/^\d{10} 00000 n \n$/);
    const offset = Number(row.slice(0, 10));
    expect(text.slice(offset, offset + `${num} 0 obj\n`.length)).toBe(`${num} 0 obj\n`);
  }
  expect(text.slice(xref + head![0].length + 20 * size)).toBe(`trailer\n<< /Size ${size} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  const count = Number(/\/Type \/Pages \/Kids \[[^\]]*\] \/Count (\d+) >>/.exec(text)![1]);
  expect(size).toBe(2 * count + 5);
  // Each stream's /Length is its content's length in bytes.
  for (const m of text.matchAll(/<< \/Length (\d+) >>\nstream\n/g)) {
    const start = m.index + m[0].length;
    expect(text.slice(start + Number(m[1]), start + Number(m[1]) + '\nendstream'.length)).toBe('\nendstream');
  }
  return { pages: count, size };
}

function pdfinfoPages(path: string): number {
  return Number(/^Pages:\s+(\d+)$/m.exec(execFileSync('pdfinfo', [path], { encoding: 'utf8' }))![1]);
}

const content = (bytes: Uint8Array) =>
  latin1(bytes)
    .split('\nstream\n')
    .slice(1)
    .map((s) => s.split('\nendstream')[0]);

// ---- pure parts -------------------------------------------------------------------

describe('pdfNumber', () => {
  it.each([
    [54, '54'],
    [716.4, '716.4'],
    [-18, '-18'],
    [738 - 21.599999999999998, '716.4'],
    [-34.799999999999955, '-34.799999999999955'],
    [0, '0'],
    [-0, '0'],
    [1e-7, '0.0000001'],
    [-1.5e-10, '-0.00000000015'],
    [1e21, '1000000000000000000000'],
    [1.25e22, '12500000000000000000000'],
  ])('%s → %s', (x, text) => {
    expect(pdfNumber(x)).toBe(text);
  });
});

describe('entryPdfLines', () => {
  it('gives a login its pairs, notes, questions and fields', () => {
    const lines = entryPdfLines(
      login({
        cat: 'c1',
        email: 'ana@example.com',
        phone: ' ',
        notes: 'first\r\n\nthird',
        securityQuestions: [
          { label: 'Pet', value: 'Rex' },
          { label: '', value: 'x' },
        ],
        customFields: [{ label: '', value: '42' }],
      }),
      NAMES,
    );
    expect(texts(lines)).toEqual([
      'GitHub',
      'URL: https://github.com',
      'Username: ana',
      'Email: ana@example.com',
      'Password: hunter2',
      'Category: Work',
      lastModified,
      'Notes:',
      'first',
      '',
      'third',
      'Security questions:',
      'Pet: Rex',
      '(question): x',
      'Custom fields:',
      '(field): 42',
    ]);
    expect(lines[0]).toEqual({ text: 'GitHub', bold: true, size: 14, indent: 0, spacingBefore: 18 });
    expect(lines[1]).toEqual({ text: 'URL: https://github.com', bold: false, size: 11, indent: 12, spacingBefore: 4 });
    expect(lines[7]).toEqual({ text: 'Notes:', bold: true, size: 11, indent: 12, spacingBefore: 6 });
    expect(lines[9]).toEqual({ text: '', bold: false, size: 11, indent: 22, spacingBefore: 2 });
    expect(lines[12]).toEqual({ text: 'Pet: Rex', bold: false, size: 11, indent: 22, spacingBefore: 2 });
  });

  it('leaves out blank pairs but keeps a value untrimmed', () => {
    const lines = entryPdfLines(login({ name: '', url: '', user: '  ', email: '\t', password: ' pw ', used: NaN }), NAMES);
    expect(texts(lines)).toEqual(['(unnamed)', 'Password:  pw ']);
  });

  it.each([
    ['a category id not found', 'gone'],
    ['no category', null],
  ])('shows no Category for %s', (_, cat) => {
    expect(texts(entryPdfLines(login({ cat }), NAMES)).some((t) => t.startsWith('Category'))).toBe(false);
  });

  it('gives a card its pairs, with no Brand line for an unknown brand', () => {
    expect(texts(entryPdfLines(card(), NAMES))).toEqual([
      'Visa [Card]',
      'Holder: Ana Silva',
      'Number: 4111 1111 1111 1111',
      'Brand: visa',
      'Expiry: 04/29',
      'CVV: 123',
      'PIN: 9876',
      lastModified,
    ]);
    const unknown = texts(entryPdfLines(card({ cardBrand: 'unknown', cardNumber: '1234567890' }), NAMES));
    expect(unknown).toContain('Number: 1234 5678 90');
    expect(unknown.some((t) => t.startsWith('Brand'))).toBe(false);
  });

  it('lists an environment set by variable, skipping blank lines', () => {
    const env = login({
      name: 'API',
      type: 'env',
      envText: '# prod\nexport TOKEN="abc"\n\n  \nnot a pair\nA=1',
      password: 'unused',
    });
    const lines = entryPdfLines(env, NAMES);
    expect(texts(lines)).toEqual(['API [Env]', lastModified, 'Environment variables:', '# prod', 'TOKEN=abc', 'not a pair', 'A=1']);
    expect(lines[3]).toEqual({ text: '# prod', bold: false, size: 11, indent: 22, spacingBefore: 2 });
    expect(texts(entryPdfLines({ ...env, envText: ' \n ' }, NAMES))).toEqual(['API [Env]', lastModified]);
  });

  it('gives security questions to logins only', () => {
    const q = { securityQuestions: [{ label: 'Pet', value: 'Rex' }] };
    expect(texts(entryPdfLines(card(q), NAMES))).not.toContain('Security questions:');
  });

  it('writes a date the fonts cannot show in digits', () => {
    languageStore.setLang('ru');
    const lines = texts(entryPdfLines(login(), NAMES));
    expect(lines).toContain(`Last modified: ${numericDateTime(USED)}`);
    languageStore.setLang('fr');
    const fr = texts(entryPdfLines(login(), NAMES)).find((t) => t.startsWith('Last modified'))!;
    expect(fr).toMatch(/janv\./);
  });
});

describe('notePdfLines', () => {
  it('gives a note its title, pairs and body', () => {
    expect(texts(notePdfLines(note({ cat: 'c1', text: 'a\nb' }), NAMES))).toEqual([
      'Wi-Fi [Note]',
      'Category: Work',
      lastModified,
      'Body:',
      'a',
      'b',
    ]);
    expect(texts(notePdfLines(note({ title: '', text: '  ' }), NAMES))).toEqual(['(untitled) [Note]', lastModified]);
  });
});

describe('wrapping', () => {
  const x = (n: number) => 'x'.repeat(n);
  it.each([
    ['200 units without blanks', x(200), [x(80), x(80), x(40)]],
    ['a blank at position 79', `${x(79)} ${'y'.repeat(50)}`, [x(79), 'y'.repeat(50)]],
  ])('notes: %s', (_, text, pieces) => {
    const lines = entryPdfLines(login({ notes: text }), NAMES);
    expect(texts(lines.slice(lines.findIndex((l) => l.text === 'Notes:') + 1))).toEqual(pieces);
  });

  it('wraps value lines at the right edge, continuations indented alike', () => {
    const password = 'W'.repeat(120);
    const lines = entryPdfLines(login({ password }), NAMES);
    const at = lines.findIndex((l) => l.text.startsWith('Password'));
    const pieces = lines.slice(
      at,
      lines.findIndex((l) => l.text.startsWith('Last modified')),
    );
    expect(pieces.length).toBeGreaterThan(2);
    expect(pieces.map((l) => l.text).join('')).toBe(`Password:${password}`);
    for (const p of pieces) {
      expect(p).toMatchObject({ size: 11, indent: 12, bold: false });
      expect(54 + 12 + pdfTextWidth(p.text, p)).toBeLessThanOrEqual(558);
    }
    expect(pieces.slice(1).every((p) => p.spacingBefore === 2)).toBe(true);
  });

  it.each([
    // Each pair is the last length that fits and the first that does not.
    ['o', 76, 1],
    ['o', 77, 2],
    ['W', 45, 1],
    ['W', 46, 2],
    ['i', 77, 1],
    ['i', 78, 2],
    ['m', 51, 1],
    ['m', 52, 2],
    ['—', 42, 1],
    ['—', 43, 2],
  ])('cuts a line of %s × %i where wrapping it alone does', (ch, n, count) => {
    const value = ch.repeat(n);
    const lines = entryPdfLines(login({ customFields: [{ label: 'K', value }] }), NAMES);
    const own = lines.slice(lines.findIndex((l) => l.text === 'Custom fields:') + 1);
    const alone = wrapPdfLine({ text: `K: ${value}`, bold: false, size: 11, indent: 22, spacingBefore: 2 });
    expect(own).toEqual(alone);
    expect(own).toHaveLength(count);
  });

  it('wraps a long title without the space of a new entry', () => {
    const name = 'Very long account name '.repeat(6).trim();
    const lines = entryPdfLines(login({ name }), NAMES);
    const title = lines.filter((l) => l.bold && l.size === 14);
    expect(title.length).toBeGreaterThan(1);
    expect(title.map((l) => l.text).join(' ')).toBe(name);
    expect(title.map((l) => l.spacingBefore)).toEqual([18, ...title.slice(1).map(() => 2)]);
  });
});

describe('paginatePdfLines', () => {
  const l = (size: number, spacingBefore: number): PdfLine => ({ text: 't', bold: false, size, indent: 0, spacingBefore });

  it('gives an empty input one empty page', () => {
    expect(paginatePdfLines([])).toEqual([{ lines: [] }]);
  });

  it('starts a new page when the next line would pass the bottom margin', () => {
    // 12 pt lines drop 14.4 each with spacing 0: 684 pt of room holds 47.
    const lines = [l(12, 5), ...Array.from({ length: 47 }, () => l(12, 0)), l(12, 8)];
    const pages = paginatePdfLines(lines);
    expect(pages.map((p) => p.lines.length)).toEqual([47, 2]);
    expect(pages[0].lines[0].spacingBefore).toBe(0);
    expect(pages[1].lines[0]).toEqual({ ...l(12, 0) });
    expect(pages[1].lines[1]).toEqual(l(12, 8));
  });
});

describe('pdfPageContent', () => {
  it('sets the font on change and moves relative to the last line', () => {
    const page = {
      lines: [
        { text: 'Title (1)', bold: true, size: 18, indent: 0, spacingBefore: 0 },
        { text: 'a\\b', bold: false, size: 10, indent: 12, spacingBefore: 6 },
        { text: 'Grüße', bold: false, size: 10, indent: 12, spacingBefore: 4 },
      ],
    };
    expect(pdfPageContent(page)).toBe(
      'BT\n/F2 18 Tf\n54 716.4 Td\n(Title \\(1\\)) Tj\n/F1 10 Tf\n12 -18 Td\n(a\\\\b) Tj\n0 -16 Td\n(Gr\\374\\337e) Tj\nET',
    );
    expect(pdfPageContent({ lines: [] })).toBe('BT\nET');
  });
});

// ---- the whole file ----------------------------------------------------------------

// Each case runs qpdf and poppler on a file; a loaded machine makes that slow.
describe('VaultPdfWriter', { timeout: 60_000 }, () => {
  it('places the header and the first entry at the pinned moves', () => {
    const bytes = VaultPdfWriter([login()], [], [], { now: NOW });
    const [page] = content(bytes);
    expect(page.startsWith('BT\n/F2 18 Tf\n54 716.4 Td\n(Kelvo vault export) Tj\n/F1 10 Tf\n0 -18 Td\n(Exported ')).toBe(true);
    expect(page).toContain(
      ') Tj\n0 -16 Td\n(1 entry - plain text. Keep this file safe.) Tj\n/F2 14 Tf\n0 -34.799999999999955 Td\n(GitHub) Tj\n',
    );
    checkStructure(bytes);
    qpdfCheck(saved(bytes));
  });

  it.each([
    [[login()], [], '1 entry - plain text. Keep this file safe.'],
    [[login(), login({ id: 'e2' })], [note()], '2 entries, 1 note - plain text. Keep this file safe.'],
    [[], [note(), note({ id: 'n2' })], '0 entries, 2 notes - plain text. Keep this file safe.'],
  ])('writes the summary line %#', (entries, notes, summary) => {
    const lines = textLines(saved(VaultPdfWriter(entries, [], notes, { now: NOW })));
    expect(lines[2]).toBe(summary);
  });

  it('gives an empty export one page with only the header', () => {
    const bytes = VaultPdfWriter([], undefined, undefined, { now: NOW });
    expect(checkStructure(bytes).pages).toBe(1);
    const path = saved(bytes);
    qpdfCheck(path);
    const pages = pageTexts(path);
    expect(pages).toHaveLength(1);
    const lines = pages[0].split('\n').filter((t) => t !== '');
    expect(lines).toEqual(['Kelvo vault export', lines[1], '0 entries - plain text. Keep this file safe.']);
    expect(lines[1]).toMatch(/^Exported \S/);
  });

  it('writes the date in the web view locale, or in digits where it would need a marker', () => {
    const lines = (bytes: Uint8Array) => textLines(saved(bytes));
    expect(lines(VaultPdfWriter([], [], [], { now: NOW }))[1]).toBe(`Exported ${shownDate(NOW, new Date(NOW).toLocaleString())}`);
    const original = Date.prototype.toLocaleString;
    try {
      for (const [text, shown] of [
        ['16 дек. 2026 г., 13:00', numericDateTime(NOW)],
        // A narrow no-break space before PM prints as a blank: the date keeps its form.
        ['12/16/2026, 1:00:00\u202fPM', '12/16/2026, 1:00:00 PM'],
      ]) {
        Date.prototype.toLocaleString = () => text;
        const doc = vaultPdfDocument([], [], [], { now: NOW });
        expect(doc.markers).toBe(false);
        expect(lines(doc.bytes)[1]).toBe(`Exported ${shown}`);
      }
    } finally {
      Date.prototype.toLocaleString = original;
    }
  });

  const MARKED = [PDF_MARKER_NOTE];
  it.each([
    ['Latin-1', 'Grüße Mötley#1 Åhléns ¿ÿ', 'Grüße Mötley#1 Åhléns ¿ÿ'],
    ['cp1252 extras', 'Œuvre € “q” – — ™ ‘s’ …', 'Œuvre € “q” – — ™ ‘s’ …'],
    ['delimiters and backslash', 'f(x) \\ y)', 'f(x) \\ y)'],
    ['a tab', 'KEY\tvalue', 'KEY value'],
    ['Cyrillic', 'пароль', '<U+043F><U+0430><U+0440><U+043E><U+043B><U+044C>', MARKED],
    ['CJK', '密码 box', '<U+5BC6><U+7801> box', MARKED],
    ['emoji', 'ok 😀', 'ok <U+1F600>', MARKED],
    ['a lone surrogate', 'a\ud800b', 'a<U+D800>b', MARKED],
  ])('prints %s as read back', (_, name, shown, extra: string[] = []) => {
    const doc = vaultPdfDocument([login({ name, password: '' })], [], [], { now: NOW });
    expect(doc.markers).toBe(extra.length > 0);
    const path = saved(doc.bytes);
    qpdfCheck(path);
    const lines = textLines(path);
    expect(lines.slice(3)).toEqual([...extra, shown, 'URL: https://github.com', 'Username: ana', lastModified]);
    expect(lines.includes(PDF_MARKER_NOTE)).toBe(extra.length > 0);
  });

  it('shows typed letters as typed and marks the rest', () => {
    const doc = vaultPdfDocument(
      [login({ name: 'Grüße', password: 'Œuvre €' }), login({ name: 'Почта', user: 'пароль', password: 'Mötley#1?' })],
      [],
      [],
      { now: NOW },
    );
    const lines = textLines(saved(doc.bytes));
    expect(lines[3]).toBe(PDF_MARKER_NOTE);
    expect(lines).toContain('Grüße');
    expect(lines).toContain('Password: Œuvre €');
    expect(lines).toContain('Username: <U+043F><U+0430><U+0440><U+043E><U+043B><U+044C>');
    expect(lines).toContain('Password: Mötley#1?');
  });

  it('keeps every word inside the margins', () => {
    const long = 'https://accounts.example.com/' + 'signin/continue?'.repeat(12);
    const upper = 'PASSWORD RECOVERY CODE '.repeat(10).trim();
    const entry = login({
      name: 'WWWWWWWWWW '.repeat(9).trim(),
      url: long,
      password: 'Q@%&'.repeat(40),
      notes: `${upper}\n${'m'.repeat(300)}\n${'пароль '.repeat(20)}`,
      securityQuestions: [{ label: 'Where?', value: 'MMMM '.repeat(30) }],
      customFields: [{ label: 'KEY', value: '€'.repeat(100) }],
    });
    const env = login({ type: 'env', name: 'env', envText: `TOKEN=${'A'.repeat(150)}\n# ${'W'.repeat(90)}` });
    const bytes = VaultPdfWriter([entry, env], CATEGORIES, [note({ text: 'Ж'.repeat(90) })], { now: NOW });
    const path = saved(bytes);
    qpdfCheck(path);
    const all = words(path);
    expect(all.length).toBeGreaterThan(50);
    for (const w of all) {
      expect(w.xMin, w.text).toBeGreaterThanOrEqual(54 - 0.01);
      expect(w.xMax, w.text).toBeLessThanOrEqual(558 + 0.01);
    }
    // Nothing is lost: the long values read back whole once the lines are joined.
    const joined = textLines(path).join('');
    for (const value of [long, 'Q@%&'.repeat(40), 'm'.repeat(300), `TOKEN=${'A'.repeat(150)}`, '€'.repeat(100)]) {
      expect(joined).toContain(value);
    }
    // Continuations keep the indent of their line.
    const lefts = new Set(all.filter((w) => /^[Q@%&]+$/.test(w.text)).map((w) => Math.round(w.xMin)));
    expect(lefts).toEqual(new Set([66]));
  });

  it('keeps a note whole across a page break', () => {
    const body = Array.from({ length: 70 }, (_, i) => `line ${String(i + 1).padStart(2, '0')} of the note`);
    const bytes = VaultPdfWriter([login()], [], [note({ title: 'Long', text: body.join('\n') })], { now: NOW });
    const path = saved(bytes);
    qpdfCheck(path);
    const pages = pageTexts(path).map((p) => p.split('\n').filter((t) => t !== ''));
    expect(pages.length).toBe(2);
    expect(pages.every((p) => p.some((t) => t.startsWith('line ')))).toBe(true);
    const flat = pages.flat();
    const from = flat.indexOf('Body:') + 1;
    expect(flat.slice(from)).toEqual(body);
    // The first line of the new page has no space above it: it sits at the top.
    const second = words(path).filter((w) => w.page === 1);
    expect(second[0].text).toBe('line');
    expect(second[0].yMin).toBeLessThan(54 + 11);
  });

  it('writes 1,000 entries in order with a sound cross-reference table', () => {
    const scripts = ['Mail', 'Почта', 'Åhléns', '邮件', 'Γειά', 'Café 😀'];
    const entries = Array.from({ length: 1000 }, (_, i) =>
      login({
        id: `e${i}`,
        name: `${String(i).padStart(4, '0')} ${scripts[i % scripts.length]}`,
        cat: i % 3 === 0 ? 'c1' : null,
        notes: i % 10 === 0 ? `${'word '.repeat(40)}\nsecond line` : '',
        customFields: i % 7 === 0 ? [{ label: 'PIN', value: String(i) }] : [],
      }),
    );
    const notes = Array.from({ length: 100 }, (_, i) => note({ id: `n${i}`, title: `note ${i}`, text: 'a\nb\nc' }));
    const doc = vaultPdfDocument(entries, CATEGORIES, notes, { now: NOW });
    expect(doc.markers).toBe(true);
    const { pages } = checkStructure(doc.bytes);
    const path = saved(doc.bytes);
    qpdfCheck(path);
    expect(pdfinfoPages(path)).toBe(pages);
    expect(pageTexts(path)).toHaveLength(pages);
    const lines = textLines(path);
    let at = 0;
    for (const e of entries) {
      const title = e.name
        .replace('Почта', '<U+041F><U+043E><U+0447><U+0442><U+0430>')
        .replace('邮件', '<U+90AE><U+4EF6>')
        .replace('Γειά', '<U+0393><U+03B5><U+03B9><U+03AC>')
        .replace('😀', '<U+1F600>');
      const found = lines.indexOf(title, at);
      expect(found, title).toBeGreaterThanOrEqual(at);
      at = found + 1;
    }
    for (const n of notes) {
      const found = lines.indexOf(`${n.title} [Note]`, at);
      expect(found, n.title).toBeGreaterThanOrEqual(at);
      at = found + 1;
    }
  });
});
