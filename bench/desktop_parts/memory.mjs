// The program's process tree and its memory: the figures' samples, and with
// --profile each process's mappings after every stage (../lib/smaps.mjs).
import { readdirSync, readFileSync } from 'node:fs';
import { p50 } from '../lib/report.mjs';
import { smapsByKind } from '../lib/smaps.mjs';
import { sleep } from '../../tests/e2e/wd.mjs';
import { settle } from './frame.mjs';

export const mb = (kb) => (Number.isFinite(kb) ? `${(kb / 1024).toFixed(1)} MB` : '-');

export function processTree(root) {
  const kids = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(name));
    } catch {
      // ended while we looked
    }
  }
  const out = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    out.push(pid);
    stack.push(...(kids.get(pid) ?? []));
  }
  return out;
}

// Resident and proportional set sizes in kB, summed over the tree.
function treeMemory(root) {
  let rss = 0;
  let pss = 0;
  const names = [];
  for (const pid of processTree(root)) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const r = Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0);
      rss += r;
      names.push(`${/^Name:\s+(.*)$/m.exec(status)?.[1] ?? pid} ${mb(r)}`);
      pss += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
    } catch {
      // ended while we looked
    }
  }
  return { rss, pss, names };
}

// The median of a few samples, after three quiet seconds (for the engine's
// collector to take what the steps before left behind).
export async function memoryNow(s) {
  await settle(s, 500);
  await sleep(3_000);
  const samples = [];
  for (let i = 0; i < 5; i++) {
    samples.push(treeMemory(s.appPid));
    await sleep(200);
  }
  const byRss = [...samples].sort((a, b) => a.rss - b.rss);
  return { rss: p50(samples.map((x) => x.rss)), pss: p50(samples.map((x) => x.pss)), names: byRss[2].names };
}

// With --profile: the tree's memory after each stage, and where each process's lies.
export async function stage(s, o, out, name) {
  if (!o.profile) return;
  await settle(s, 500);
  await sleep(3_000);
  const procs = processTree(s.appPid).map((pid) => {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      return { pid, comm, ...smapsByKind(pid) };
    } catch {
      return null;
    }
  });
  // With JSC_logGC=1 in the environment the engine logs each collection: the last one's line.
  const gc = (s.driver.log.match(/^.*GC.*=>.*$/gm) ?? []).at(-1) ?? null;
  out.stages.push({ name, procs: procs.filter(Boolean), gc });
}
