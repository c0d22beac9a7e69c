// A small decoder for the 8-bit RGB(A) PNG pictures WebDriver returns.
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';

// Size, number of distinct colours (enough to tell a drawn page from a blank
// picture) and the colour at any point as [r, g, b].
export function readPng(buf) {
  assert.deepEqual([...buf.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'PNG signature');
  const width = buf.readUInt32BE(16);
  const height = buf.readUInt32BE(20);
  const [depth, type, , , interlace] = buf.subarray(24, 29);
  assert.ok(depth === 8 && (type === 2 || type === 6) && interlace === 0, `PNG layout ${depth}/${type}/${interlace}`);
  const idat = [];
  for (let at = 8; at < buf.length; ) {
    const len = buf.readUInt32BE(at);
    if (buf.toString('latin1', at + 4, at + 8) === 'IDAT') idat.push(buf.subarray(at + 8, at + 8 + len));
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const bpp = type === 6 ? 4 : 3;
  const stride = width * bpp;
  const rows = [];
  let prev = Buffer.alloc(stride);
  const colours = new Set();
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? row[i - bpp] : 0;
      const b = prev[i];
      const c = i >= bpp ? prev[i - bpp] : 0;
      const p = a + b - c;
      const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      row[i] = (src[i] + [0, a, b, (a + b) >> 1, paeth][filter]) & 0xff;
    }
    for (let i = 0; i < stride; i += bpp) colours.add(row.readUIntBE(i, 3));
    rows.push(row);
    prev = row;
  }
  const pixel = (x, y) => [...rows[y].subarray(x * bpp, x * bpp + 3)];
  return { width, height, colours: colours.size, pixel };
}

// Relative brightness 0..255 of an [r, g, b] colour.
export const luma = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
