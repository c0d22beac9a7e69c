// JSON text in the form the native side seals as it is: compact, and every
// object's keys in ascending order of their UTF-8 bytes (the order the native
// writer gives). Text in any other form is still accepted there, only parsed
// and written again first, which costs a large vault much of a save.

// UTF-16 code units ordered as the code points (and so the UTF-8 bytes) they
// belong to: surrogates, which make up code points above U+FFFF, go after
// U+E000..U+FFFF.
function unitRank(u: number): number {
  if (u >= 0xd800 && u < 0xe000) return u + 0x2000;
  if (u >= 0xe000) return u - 0x800;
  return u;
}

export function byteOrderLess(a: string, b: string): boolean {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x !== y) return unitRank(x) < unitRank(y);
  }
  return a.length < b.length;
}

const byteOrder = (a: string, b: string): number => (a === b ? 0 : byteOrderLess(a, b) ? -1 : 1);

function plainObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Whether every object inside already lists its keys in that order; records
// the vault sent keep it, so the usual save needs no copies.
function keysInOrder(v: unknown): boolean {
  if (Array.isArray(v)) {
    for (const x of v) if (!keysInOrder(x)) return false;
    return true;
  }
  if (!plainObject(v) || typeof (v as { toJSON?: unknown }).toJSON === 'function') return true;
  let prev: string | null = null;
  for (const k of Object.keys(v)) {
    if (prev !== null && !byteOrderLess(prev, k)) return false;
    prev = k;
    if (!keysInOrder(v[k])) return false;
  }
  return true;
}

function ordered(this: unknown, _key: string, v: unknown): unknown {
  if (!plainObject(v)) return v;
  const keys = Object.keys(v);
  let inOrder = true;
  for (let i = 1; i < keys.length && inOrder; i++) inOrder = byteOrderLess(keys[i - 1], keys[i]);
  if (inOrder) return v;
  const out: Record<string, unknown> = {};
  for (const k of keys.sort(byteOrder)) out[k] = v[k];
  return out;
}

/** JSON.stringify with every object's keys in ascending UTF-8 byte order. */
export function canonicalJson(value: unknown): string | undefined {
  return keysInOrder(value) ? JSON.stringify(value) : JSON.stringify(value, ordered);
}
