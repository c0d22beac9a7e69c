import { describe, expect, it } from 'vitest';
import { helveticaWidth } from './helveticaWidths';
import { escapePdfText, pdfTextNeedsMarkers, pdfTextWidth, wrapPdfLine, wrapPdfText } from './pdfText';
import { winAnsiByte } from './winAnsi';

const x = (n: number) => 'x'.repeat(n);

describe('winAnsiByte', () => {
  it('maps ASCII and Latin-1 to themselves and the cp1252 extras to 0x80-0x9F', () => {
    for (let cp = 0x20; cp <= 0x7e; cp++) expect(winAnsiByte(cp)).toBe(cp);
    for (let cp = 0xa0; cp <= 0xff; cp++) expect(winAnsiByte(cp)).toBe(cp);
    const extras = [
      0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017d, 0, 0, 0x2018, 0x2019,
      0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0, 0x017e, 0x0178,
    ];
    extras.forEach((cp, i) => {
      if (cp !== 0) expect(winAnsiByte(cp), `byte ${(0x80 + i).toString(16)}`).toBe(0x80 + i);
    });
  });

  it.each([0x00, 0x09, 0x0a, 0x7f, 0x80, 0x81, 0x9f, 0x100, 0x43f, 0xd800, 0x1f600])('has no byte for U+%s', (cp) =>
    expect(winAnsiByte(cp)).toBeUndefined(),
  );
});

describe('escapePdfText', () => {
  it.each([
    ['plain ASCII', 'Mail: a@b.c ~{}', 'Mail: a@b.c ~{}'],
    ['string delimiters and backslash', 'a(b)c\\d', 'a\\(b\\)c\\\\d'],
    ['Latin-1', 'Grüße Mötley#1', 'Gr\\374\\337e M\\366tley#1'],
    ['cp1252 extras', 'Œuvre € “q” – — ™', '\\214uvre \\200 \\223q\\224 \\226 \\227 \\231'],
    ['no-break space', 'a\u00a0b', 'a\\240b'],
    ['tab as a blank', 'KEY\tvalue', 'KEY value'],
    ['Cyrillic', 'пароль', '<U+043F><U+0430><U+0440><U+043E><U+043B><U+044C>'],
    ['CJK', '密码', '<U+5BC6><U+7801>'],
    ['emoji as one code point', 'ok 😀', 'ok <U+1F600>'],
    ['lone surrogates', 'a\ud800b\udc00', 'a<U+D800>b<U+DC00>'],
    ['controls and unassigned bytes', 'a\u0001\n\u007f\u0081', 'a<U+0001><U+000A><U+007F><U+0081>'],
  ])('%s', (_, text, escaped) => {
    expect(escapePdfText(text)).toBe(escaped);
  });

  it('writes pure printable ASCII', () => {
    expect(escapePdfText('Grüße € пароль 😀\t')).toMatch(/^[\x20-\x7e]*$/);
  });
});

describe('pdfTextNeedsMarkers', () => {
  it.each([
    ['', false],
    ['Grüße, Œuvre €', false],
    ['tab\there', false],
    ['пароль', true],
    ['😀', true],
    ['line\nbreak', true],
  ])('%j → %s', (text, needs) => {
    expect(pdfTextNeedsMarkers(text)).toBe(needs);
  });
});

describe('pdfTextWidth', () => {
  it('sums the font widths at the size', () => {
    // H e l l o = 722 + 556 + 222 + 222 + 556
    expect(pdfTextWidth('Hello')).toBeCloseTo(27.336, 9);
    // Bold: 722 + 556 + 278 + 278 + 611
    expect(pdfTextWidth('Hello', { bold: true, size: 10 })).toBeCloseTo(24.45, 9);
    expect(pdfTextWidth('€', { size: 1 })).toBeCloseTo(0.556, 9);
  });

  it('measures a marker as the text it prints', () => {
    expect(pdfTextWidth('п')).toBe(pdfTextWidth('<U+043F>'));
    expect(pdfTextWidth('\t')).toBe(pdfTextWidth(' '));
  });

  it('has no width for bytes without a glyph', () => {
    expect(helveticaWidth(0x81, false)).toBe(0);
    expect(helveticaWidth(0x7f, true)).toBe(0);
  });
});

describe('wrapPdfText', () => {
  const notes = { size: 11, indent: 22 };

  it.each([
    ['empty', '', ['']],
    ['at most 80 units', x(80), [x(80)]],
    ['200 units without blanks', x(200), [x(80), x(80), x(40)]],
    ['a blank at position 79', `${x(79)} ${'y'.repeat(50)}`, [x(79), 'y'.repeat(50)]],
    ['a blank at position 80', `${x(80)} ${'y'.repeat(10)}`, [x(80), 'y'.repeat(10)]],
    ['only a leading blank', ` ${x(100)}`, [` ${x(79)}`, x(21)]],
    ['white space after the cut dropped', `${x(70)}    ${x(20)}`, [`${x(70)}   `, x(20)]],
    ['a tab cuts like a blank', `${x(75)}\t${x(10)}`, [x(75), x(10)]],
    ['trailing white space at the end', `${x(80)}   `, [x(80)]],
  ])('%s', (_, text, lines) => {
    expect(wrapPdfText(text, notes)).toEqual(lines);
  });

  it('cuts where the printed width would pass the right edge', () => {
    const text = 'W'.repeat(100);
    const style = { size: 11, indent: 12 };
    const lines = wrapPdfText(text, style);
    expect(lines.join('')).toBe(text);
    expect(lines.length).toBeGreaterThan(2);
    for (const line of lines) expect(54 + 12 + pdfTextWidth(line, style)).toBeLessThanOrEqual(558);
    // Each piece but the last is as long as it can be.
    for (const line of lines.slice(0, -1)) expect(54 + 12 + pdfTextWidth(`${line}W`, style)).toBeGreaterThan(558);
  });

  it('keeps upper-case words whole', () => {
    const text = 'PASSWORD RECOVERY CODE '.repeat(8).trim();
    const style = { size: 11, indent: 22 };
    const lines = wrapPdfText(text, style);
    expect(lines.length).toBeGreaterThan(1);
    for (const line of lines) {
      expect(54 + 22 + pdfTextWidth(line, style)).toBeLessThanOrEqual(558);
      expect(line.split(' ').every((w) => ['PASSWORD', 'RECOVERY', 'CODE'].includes(w))).toBe(true);
    }
  });

  it('lets a piece end exactly on the right edge', () => {
    // An em dash is 1000 units: 42 of them at 12 pt fill the 504 pt exactly.
    expect(wrapPdfText('—'.repeat(42))).toEqual(['—'.repeat(42)]);
    expect(wrapPdfText('—'.repeat(43))).toEqual(['—'.repeat(42), '—']);
  });

  it('depends on the font and the indent', () => {
    const text = 'o'.repeat(80); // 489.28 pt at 11 pt regular, 537.68 pt bold
    expect(wrapPdfText(text, { size: 11, indent: 12 })).toHaveLength(1);
    expect(wrapPdfText(text, { size: 11, indent: 12, bold: true })).toHaveLength(2);
    expect(wrapPdfText(text, { size: 11, indent: 22 })).toHaveLength(2);
  });

  it('never splits a surrogate pair or a marker', () => {
    const i = (n: number) => 'i'.repeat(n);
    expect(wrapPdfText(`${i(78)}😀`, notes)).toEqual([`${i(78)}😀`]);
    expect(wrapPdfText(`${i(79)}😀`, notes)).toEqual([i(79), '😀']);
    const cyrillic = 'пароль'.repeat(20);
    const lines = wrapPdfText(cyrillic, notes);
    expect(lines.join('')).toBe(cyrillic);
    for (const line of lines) {
      expect(54 + 22 + pdfTextWidth(line, notes)).toBeLessThanOrEqual(558);
      expect(escapePdfText(line)).toMatch(/^(<U\+04[0-9A-F]{2}>)+$/);
    }
  });

  it('moves on even when one character is wider than the room', () => {
    expect(wrapPdfText('😀😀', { size: 40, indent: 400 })).toEqual(['😀', '😀']);
  });

  it('takes another width', () => {
    expect(wrapPdfText('ab cd ef', {}, 5)).toEqual(['ab cd', 'ef']);
  });
});

describe('wrapPdfLine', () => {
  it('gives continuations the indent, font, size and spacing of the line', () => {
    const url = `https://example.com/${'path/'.repeat(30)}`;
    const line = { text: `URL: ${url}`, bold: false, size: 11, indent: 12, spacingBefore: 4 };
    const pieces = wrapPdfLine(line);
    expect(pieces.length).toBeGreaterThan(1);
    // The blank after the label is the only one, so the cut falls there.
    expect(pieces.map((p) => p.text)[0]).toBe('URL:');
    expect(pieces.map((p) => p.text).join('')).toBe(line.text.replace(' ', ''));
    for (const piece of pieces) expect({ ...piece, text: '' }).toEqual({ ...line, text: '' });
    expect(line.text).toBe(`URL: ${url}`);
  });

  it('leaves a line that fits as it is', () => {
    const line = { text: 'Username: ana', size: 11, indent: 12 };
    expect(wrapPdfLine(line)).toEqual([line]);
  });
});
