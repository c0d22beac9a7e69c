import { helveticaWidth } from './helveticaWidths';
import { winAnsiByte } from './winAnsi';

/** Header line of a document where some character had to be written as a marker. */
export const PDF_MARKER_NOTE = 'Characters this file cannot show are written as <U+code>.';

/** What a line is set in: the fields of a document line that decide its width. */
export interface PdfTextStyle {
  bold?: boolean;
  size?: number;
  indent?: number;
}

/** Left margin and the right edge no glyph may pass, in points. */
const LEFT = 54;
const RIGHT = 558;
const WRAP_UNITS = 80;

/** One character of the source: what it prints as and how many UTF-16 units it spans. */
interface Glyphs {
  source: string;
  units: number;
  bytes: number[];
  blank: boolean;
  marker: boolean;
}

function markerBytes(codePoint: number): number[] {
  const text = `<U+${codePoint.toString(16).toUpperCase().padStart(4, '0')}>`;
  return Array.from(text, (c) => c.charCodeAt(0));
}

// Splits by code point; a lone surrogate stays one character of its own,
// so a pair is never cut in half and a half is never mistaken for a pair.
function glyphsOf(text: string): Glyphs[] {
  const out: Glyphs[] = [];
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    if (ch === '\t') {
      out.push({ source: ch, units: 1, bytes: [0x20], blank: true, marker: false });
      continue;
    }
    const byte = winAnsiByte(cp);
    if (byte === undefined) out.push({ source: ch, units: ch.length, bytes: markerBytes(cp), blank: false, marker: true });
    else out.push({ source: ch, units: ch.length, bytes: [byte], blank: cp === 0x20, marker: false });
  }
  return out;
}

function escapeByte(byte: number): string {
  if (byte === 0x28 || byte === 0x29 || byte === 0x5c) return `\\${String.fromCharCode(byte)}`;
  if (byte < 0x80) return String.fromCharCode(byte);
  return `\\${byte.toString(8).padStart(3, '0')}`;
}

/**
 * The text as it goes between the parentheses of a string in a content stream:
 * pure ASCII, WinAnsi bytes above 0x7F as octal escapes, a tab as a blank,
 * anything the fonts cannot show as `<U+XXXX>`.
 */
export function escapePdfText(text: string): string {
  let out = '';
  for (const g of glyphsOf(text)) for (const b of g.bytes) out += escapeByte(b);
  return out;
}

/** Whether escaping this text writes at least one `<U+XXXX>` marker. */
export function pdfTextNeedsMarkers(text: string): boolean {
  return glyphsOf(text).some((g) => g.marker);
}

function glyphsWidth(glyphs: readonly Glyphs[], bold: boolean): number {
  let sum = 0;
  for (const g of glyphs) for (const b of g.bytes) sum += helveticaWidth(b, bold);
  return sum;
}

/** Width in points of the text as printed, at the style's font and size. */
export function pdfTextWidth(text: string, style: PdfTextStyle = {}): number {
  return (glyphsWidth(glyphsOf(text), style.bold ?? false) * (style.size ?? 12)) / 1000;
}

function joinSource(glyphs: readonly Glyphs[]): string {
  return glyphs.map((g) => g.source).join('');
}

function isSpace(g: Glyphs): boolean {
  return /^\s$/u.test(g.source);
}

/**
 * Splits one line into the pieces that fit: at most `width` UTF-16 units and no
 * glyph past the right edge at the style's indent. A cut falls at the last blank
 * that keeps the piece fitting, else at the last character that does; the next
 * piece starts after the white space at the cut. Markers are never cut.
 */
export function wrapPdfText(text: string, style: PdfTextStyle = {}, width = WRAP_UNITS): string[] {
  const bold = style.bold ?? false;
  const size = style.size ?? 12;
  // Compared in font units times size, so the edge test has no rounding.
  const room = (RIGHT - LEFT - (style.indent ?? 0)) * 1000;
  const lines: string[] = [];
  let rest = glyphsOf(text);
  while (true) {
    let units = 0;
    let ink = 0;
    let fit = 0;
    while (fit < rest.length) {
      const g = rest[fit];
      const w = glyphsWidth([g], bold) * size;
      if (units + g.units > width || ink + w > room) break;
      units += g.units;
      ink += w;
      fit++;
    }
    if (fit === rest.length) {
      if (rest.length > 0 || lines.length === 0) lines.push(joinSource(rest));
      return lines;
    }
    // A blank right after the fitting part may be the cut too: it is not printed.
    let cut = 0;
    for (let i = Math.min(fit, rest.length - 1); i > 0; i--) {
      if (rest[i].blank) {
        cut = i;
        break;
      }
    }
    if (cut === 0) cut = Math.max(fit, 1);
    lines.push(joinSource(rest.slice(0, cut)));
    let next = cut;
    while (next < rest.length && isSpace(rest[next])) next++;
    rest = rest.slice(next);
    if (rest.length === 0) return lines;
  }
}
