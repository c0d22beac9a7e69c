// Where a process's resident memory lies, from /proc/PID/smaps: the mappings
// summed by kind (the C heap, other anonymous memory, shared memory, the
// engine's and other libraries' files, fonts, the rest), in kB.
import { readFileSync } from 'node:fs';

const KINDS = [
  ['heap', (name) => name === '[heap]'],
  ['stack', (name) => name.startsWith('[stack')],
  ['anon', (name) => name === ''],
  ['shm', (name) => name.startsWith('/memfd:') || name.startsWith('/dev/shm') || name.startsWith('/SYSV')],
  ['dri', (name) => name.startsWith('/dev/dri')],
  ['fonts', (name) => /\.(ttf|otf|ttc|pfb|woff2?)$/i.test(name) || name.includes('/fontconfig/')],
  ['webkit', (name) => /lib(webkit2gtk|javascriptcoregtk)/.test(name)],
  ['mesa', (name) => /(dri\/|libgallium|libLLVM|libGL|libEGL|libgbm)/.test(name)],
  ['lib', (name) => /\.so(\.|$)/.test(name)],
];

export function smapsByKind(pid) {
  const text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  const out = {};
  let kind = null;
  let big = [];
  let cur = null;
  for (const line of text.split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[3].trim();
      kind = KINDS.find(([, test]) => test(name))?.[0] ?? 'other';
      out[kind] ??= { rss: 0, pss: 0, anon: 0, n: 0 };
      out[kind].n++;
      cur = { name: name || '[anon]', size: (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024, rss: 0 };
      big.push(cur);
      continue;
    }
    const field = /^(Rss|Pss|Anonymous):\s+(\d+) kB/.exec(line);
    if (field && kind) {
      const k = field[1] === 'Rss' ? 'rss' : field[1] === 'Pss' ? 'pss' : 'anon';
      out[kind][k] += Number(field[2]);
      if (k === 'rss') cur.rss = Number(field[2]);
    }
  }
  big = big.sort((a, b) => b.rss - a.rss).slice(0, 8);
  return { kinds: out, big };
}

const mb = (kb) => (kb / 1024).toFixed(1);

export function formatKinds({ kinds }) {
  return Object.entries(kinds)
    .filter(([, v]) => v.rss >= 1024)
    .sort((a, b) => b[1].rss - a[1].rss)
    .map(([k, v]) => `${k} ${mb(v.rss)}`)
    .join(', ');
}

export function formatBig({ big }) {
  return big.map((m) => `${m.name.split('/').pop()} ${mb(m.rss)}/${mb(m.size)}`).join(', ');
}
