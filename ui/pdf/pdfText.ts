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

// Printable ASCII that needs no escape: most lines are only this.
const PLAIN = /^[\x20-\x27\x2a-\x5b\x5d-\x7e]*$/;

function marker(codePoint: number): string {
  return `<U+${codePoint.toString(16).toUpperCase().padStart(4, '0')}>`;
}

/** The WinAnsi byte a character prints as (a tab as a blank), or undefined when it needs a marker. */
// Spaces WinAnsi lacks (ICU puts U+202F before "PM") print as a blank, like a tab.
const BLANK_LIKE = /^[\t\u2000-\u200a\u202f\u205f]$/;

function byteOf(ch: string): number | undefined {
  return BLANK_LIKE.test(ch) ? 0x20 : winAnsiByte(ch.codePointAt(0)!);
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
  if (PLAIN.test(text)) return text;
  let out = '';
  // By code point: a pair is one marker, a lone surrogate one of its own.
  for (const ch of text) {
    const byte = byteOf(ch);
    out += byte === undefined ? marker(ch.codePointAt(0)!) : escapeByte(byte);
  }
  return out;
}

/** Whether escaping this text writes at least one `<U+XXXX>` marker. */
export function pdfTextNeedsMarkers(text: string): boolean {
  if (PLAIN.test(text)) return false;
  for (const ch of text) if (byteOf(ch) === undefined) return true;
  return false;
}

/** Width of one character as printed, in 1/1000 em. */
function charWidth(ch: string, bold: boolean): number {
  const byte = byteOf(ch);
  if (byte !== undefined) return helveticaWidth(byte, bold);
  let sum = 0;
  for (const c of marker(ch.codePointAt(0)!)) sum += helveticaWidth(c.charCodeAt(0), bold);
  return sum;
}

/** Width in points of the text as printed, at the style's font and size. */
export function pdfTextWidth(text: string, style: PdfTextStyle = {}): number {
  const bold = style.bold ?? false;
  let sum = 0;
  for (const ch of text) sum += charWidth(ch, bold);
  return (sum * (style.size ?? 12)) / 1000;
}

const isBlank = (ch: string) => ch === ' ' || ch === '\t';
const isSpace = (ch: string) => /^\s$/u.test(ch);

/**
 * Splits one line into the pieces that fit: at most `width` UTF-16 units and no
 * glyph past the right edge at the style's indent. A cut falls at the last blank
 * that keeps the piece fitting, else after the last character that does; the next
 * piece starts after the white space at the cut. A character, and so a marker or
 * a surrogate pair, is never cut.
 */
export function wrapPdfText(text: string, style: PdfTextStyle = {}, width = WRAP_UNITS): string[] {
  const bold = style.bold ?? false;
  const size = style.size ?? 12;
  // Compared in font units times size, so the edge test has no rounding.
  const room = (RIGHT - LEFT - (style.indent ?? 0)) * 1000;
  const lines: string[] = [];
  let rest = Array.from(text);
  while (true) {
    let units = 0;
    let ink = 0;
    let fit = 0;
    while (fit < rest.length) {
      const ch = rest[fit];
      const w = charWidth(ch, bold) * size;
      if (units + ch.length > width || ink + w > room) break;
      units += ch.length;
      ink += w;
      fit++;
    }
    if (fit === rest.length) {
      if (rest.length > 0 || lines.length === 0) lines.push(rest.join(''));
      return lines;
    }
    // A blank right after the fitting part may be the cut too: it is not printed.
    let cut = 0;
    for (let i = fit; i > 0; i--) {
      if (isBlank(rest[i])) {
        cut = i;
        break;
      }
    }
    if (cut === 0) cut = Math.max(fit, 1);
    lines.push(rest.slice(0, cut).join(''));
    let next = cut;
    while (next < rest.length && isSpace(rest[next])) next++;
    rest = rest.slice(next);
    if (rest.length === 0) return lines;
  }
}

/**
 * One document line as the lines it wraps into. Continuations keep every field
 * of the line but its text, so they keep its indent, font and size.
 */
export function wrapPdfLine<L extends PdfTextStyle & { text: string }>(line: L): L[] {
  return wrapPdfText(line.text, line).map((text) => ({ ...line, text }));
}
