// The PDF writer in Node against JSON.stringify plus TextEncoder of the same
// records: 1,000 realistic entries and 100 notes (bench/realistic_entries.mjs).
// The page's module is loaded through Vite's server-side loader, so this runs
// the source as the page compiles it, without a build.
//
//   node bench/export/node.mjs [-n RUNS] [--entries N] [--notes N]
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { realisticCategories, realisticNotes, realisticVault } from '../realistic_entries.mjs';
import { median, ms as ms1, options, quantile, run as bench, verdict } from '../lib/report.mjs';
import { GOAL_WRITER_RATIO, NOW } from './goals.mjs';

const ms = (x) => ms1(x, 2);

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '../../ui');

async function loadWriter() {
  const vite = join(ui, 'node_modules/vite/dist/node/index.js');
  if (!existsSync(vite)) throw new Error(`export bench: no vite at ${vite} (run npm ci in ui/)`);
  const { createServer } = await import(pathToFileURL(vite).href);
  const server = await createServer({
    configFile: join(ui, 'vite.config.ts'),
    root: ui,
    logLevel: 'error',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, watch: null },
  });
  const mod = await server.ssrLoadModule('/pdf/VaultPdfWriter.ts');
  return { mod, close: () => server.close() };
}

async function main() {
  const o = options('export bench', { '-n --runs': ['runs', 30], '--entries': ['entries', 1000], '--notes': ['notes', 100] }, { real: false });
  const categories = realisticCategories();
  const { entries } = realisticVault(o.entries, { categories });
  const notes = realisticNotes(o.notes, { categories });
  const { mod, close } = await loadWriter();
  try {
    const writer = () => mod.vaultPdfDocument(entries, categories, notes, { now: NOW });
    const json = () => new TextEncoder().encode(JSON.stringify({ entries, categories, notes }));
    let size = 0;
    let jsonSize = 0;
    for (let i = 0; i < 5; i++) {
      size = writer().bytes.length;
      jsonSize = json().length;
    }
    const w = [];
    const j = [];
    for (let i = 0; i < o.runs; i++) {
      // Alternate which goes first.
      const order = i % 2 === 0 ? [[writer, w], [json, j]] : [[json, j], [writer, w]];
      for (const [f, into] of order) {
        const t0 = performance.now();
        f();
        into.push(performance.now() - t0);
      }
    }
    const ratio = median(w) / median(j);
    console.log(`export bench (Node ${process.version}): ${o.entries} entries, ${o.notes} notes, ${o.runs} runs after 5 warm-up`);
    console.log(`   writer   median ${ms(w.length ? median(w) : NaN)}  p95 ${ms(quantile(w, 0.95))}  (${size} bytes of PDF)`);
    console.log(`   JSON     median ${ms(median(j))}  p95 ${ms(quantile(j, 0.95))}  (JSON.stringify + TextEncoder, ${jsonSize} bytes)`);
    console.log(`   ratio writer/JSON ${ratio.toFixed(2)}x  (goal within ${GOAL_WRITER_RATIO}x: ${verdict(ratio, GOAL_WRITER_RATIO)})`);
  } finally {
    await close();
  }
}

bench(main);
