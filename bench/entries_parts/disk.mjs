// The vault file on disk as the entries bench sees it: found under the home,
// its replacement seen from this process, and the page's clock set beside
// this one's.
import { readdirSync, statSync, watch } from 'node:fs';
import { join } from 'node:path';

// The page's clock against this process's: the sample with the shortest round trip.
export async function clockOffset(s) {
  let best = null;
  for (let i = 0; i < 7; i++) {
    const a = performance.timeOrigin + performance.now();
    const page = await s.execute('return performance.timeOrigin + performance.now();');
    const b = performance.timeOrigin + performance.now();
    if (!best || b - a < best.rtt) best = { rtt: b - a, offset: page - (a + b) / 2 };
  }
  return best;
}

// When the vault file next gets a new inode, on this process's clock.
export function fileReplaced(path, timeout = 30_000) {
  const before = statSync(path).ino;
  const dir = join(path, '..');
  const name = path.slice(dir.length + 1);
  let w;
  let timer;
  const p = new Promise((res, rej) => {
    w = watch(dir, (type, file) => {
      if (file !== name) return;
      const t = performance.timeOrigin + performance.now();
      try {
        if (statSync(path).ino !== before) res(t);
      } catch {
        // moved away to the backup; the new one follows
      }
    });
    timer = setTimeout(() => rej(new Error(`${path} was not replaced within ${timeout} ms`)), timeout);
  });
  return {
    promise: p.finally(() => {
      clearTimeout(timer);
      w.close();
    }),
  };
}

export function findVaultFile(root) {
  const stack = [root];
  while (stack.length) {
    const dir = stack.pop();
    for (const d of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, d.name);
      if (d.isDirectory()) stack.push(p);
      else if (d.name === 'vault.kelvo') return p;
    }
  }
  throw new Error(`no vault.kelvo under ${root}`);
}
