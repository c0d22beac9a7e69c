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

// The value with every object's keys in that order: the value itself where
// it already is (records the vault sent keep the order, so the usual save
// copies nothing), copies only along the paths to objects that are not.
function inOrder(v: unknown): unknown {
  if (Array.isArray(v)) {
    let out: unknown[] | null = null;
    for (let i = 0; i < v.length; i++) {
      const x = inOrder(v[i]);
      if (x !== v[i]) (out ??= v.slice())[i] = x;
    }
    return out ?? v;
  }
  if (!plainObject(v) || typeof (v as { toJSON?: unknown }).toJSON === 'function') return v;
  const keys = Object.keys(v);
  let sorted = true;
  for (let i = 1; i < keys.length && sorted; i++) sorted = byteOrderLess(keys[i - 1], keys[i]);
  let changed = !sorted;
  const values = keys.map((k) => {
    const x = inOrder(v[k]);
    if (x !== v[k]) changed = true;
    return x;
  });
  if (!changed) return v;
  const order = keys.map((_, i) => i);
  if (!sorted) order.sort((a, b) => byteOrder(keys[a], keys[b]));
  const out: Record<string, unknown> = {};
  for (const i of order) out[keys[i]] = values[i];
  return out;
}

/** JSON.stringify with every object's keys in ascending UTF-8 byte order. */
export function canonicalJson(value: unknown): string | undefined {
  return JSON.stringify(inOrder(value));
}
