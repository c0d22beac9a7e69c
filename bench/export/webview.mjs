// The PDF export in the web view of the test build, 1,000 realistic entries
// and 100 notes (bench/realistic_entries.mjs), timed in the page:
//   1. savePdfExport without its dialog: the writer module's own chunk (the
//      one the page loads on the first export), its document built from the
//      records, the bytes handed to export_pdf_write as the function hands
//      them and wiped after; next to the floor, export_pdf_write of the same
//      bytes alone;
//   2. the writer alone next to JSON.stringify plus TextEncoder of the same
//      records.
// Run through bench/export/run, which provides the X server and the session
// bus. Prints numbers only; nothing is asserted.
//
//   node bench/export/webview.mjs --real PATH --assets DIR [-n RUNS] [--warmup N] [--entries N] [--notes N]
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { realisticCategories, realisticNotes, realisticVault } from '../realistic_entries.mjs';
import { launch, makeHome, waitFor } from '../../tests/e2e/wd.mjs';
import { closeSession } from '../lib/page.mjs';
import { median, ms as ms1, options, quantile, report, run as bench, verdict } from '../lib/report.mjs';
import { GOAL_SAVE_RATIO, GOAL_WRITER_RATIO, NOW } from './goals.mjs';

const ms = (x) => ms1(x, 2);
const OPTIONS = { '--assets': ['assets', null, String], '-n --runs': ['runs', 15], '--warmup': ['warmup', 3], '--entries': ['entries', 1000], '--notes': ['notes', 100] };

// The writer's chunk as the page build named it.
function writerChunks(assets) {
  return readdirSync(assets)
    .filter((f) => /^VaultPdfWriter-[\w-]+\.js$/.test(f))
    .sort((a, b) => statSync(join(assets, b)).mtimeMs - statSync(join(assets, a)).mtimeMs)
    .map((f) => `/assets/${f}`);
}

// One run in the page. The export's steps are a copy of savePdfExport's
// (ui/lib/platform/pdfExport.ts) once the dialog has answered, kept in step with it;
// the floor gets a fresh copy of the same bytes.
const RUN = `
  const [url, entries, categories, notes, path, now, first] = arguments;
  const done = arguments[arguments.length - 1];
  const ipc = window.__KELVO_IPC__;
  const write = async (bytes) => {
    const list = Array.from(bytes);
    try {
      await ipc.invoke('export_pdf_write', { path, bytes: list });
    } finally {
      list.fill(0);
    }
  };
  (async () => {
    const r = {};
    // The floor's bytes: the same document, built before anything is timed.
    const same = (await import(url)).vaultPdfDocument(entries, categories, notes, { now }).bytes;
    r.size = same.length;
    const save = async () => {
      const t0 = performance.now();
      const { vaultPdfDocument } = await import(url);
      const doc = vaultPdfDocument(entries, categories, notes, { now });
      const built = performance.now();
      try {
        await write(doc.bytes);
      } finally {
        doc.bytes.fill(0);
      }
      r.save = performance.now() - t0;
      r.build = built - t0;
    };
    const floor = async () => {
      const t0 = performance.now();
      await write(same);
      r.floor = performance.now() - t0;
    };
    const json = () => {
      const t0 = performance.now();
      r.jsonSize = new TextEncoder().encode(JSON.stringify({ entries, categories, notes })).length;
      r.json = performance.now() - t0;
    };
    const writer = async () => {
      const { vaultPdfDocument } = await import(url);
      const t0 = performance.now();
      vaultPdfDocument(entries, categories, notes, { now });
      r.writer = performance.now() - t0;
    };
    // Alternate the order, so neither side always runs on a warmer or a fuller heap.
    const steps = first ? [save, floor, json, writer] : [writer, json, floor, save];
    for (const step of steps) await step();
    return r;
  })().then((r) => done({ ok: true, r }), (e) => done({ ok: false, error: String(e?.stack ?? e) }));`;

async function main() {
  const o = options('export bench', OPTIONS, { required: ['assets'] });
  const chunks = writerChunks(o.assets);
  if (chunks.length === 0) throw new Error(`export bench: no VaultPdfWriter chunk in ${o.assets}: is the page built with the export?`);
  const categories = realisticCategories();
  const { entries } = realisticVault(o.entries, { categories });
  const notes = realisticNotes(o.notes, { categories });
  const home = makeHome('kelvo-export-bench-');
  const out = join(home.root, 'export.pdf');
  const s = await launch({ env: home.env, binary: o.real });
  const runs = [];
  let url = null;
  try {
    await waitFor(() => s.execute("return document.querySelector('.screen.onboarding, #login-unlock') !== null"), {
      what: 'the first screen',
      timeout: 30_000,
    });
    for (const candidate of chunks) {
      const ok = await s.executeAsync(
        `const done = arguments[arguments.length - 1];
         import(arguments[0]).then((m) => done(typeof m.vaultPdfDocument === 'function'), () => done(false));`,
        candidate,
      );
      if (ok) {
        url = candidate;
        break;
      }
    }
    if (url === null) throw new Error(`export bench: the page serves none of ${chunks.join(', ')}`);
    for (let i = 0; i < o.warmup + o.runs; i++) {
      const v = await s.executeAsync(RUN, url, entries, categories, notes, out, NOW, i % 2 === 0);
      if (!v.ok) throw new Error(`export bench: the run failed in the page: ${v.error}`);
      if (i >= o.warmup) runs.push(v.r);
    }
  } finally {
    await closeSession(s, home);
  }

  const col = (k) => runs.map((r) => r[k]);
  const save = col('save');
  const floor = col('floor');
  const writer = col('writer');
  const json = col('json');
  const r1 = median(save) / median(floor);
  const r2 = median(writer) / median(json);
  report(`export bench (web view): ${o.entries} entries, ${o.notes} notes, ${o.runs} runs after ${o.warmup} warm-up`,
    `program: ${o.real} (writer chunk ${url}, ${runs[0]?.size} bytes of PDF)`);
  console.log('1. savePdfExport without its dialog against export_pdf_write of the same bytes, ms, in the page');
  console.log('   save:  import() of the writer chunk (loaded once), the document built, export_pdf_write');
  console.log('          {path, bytes as a list of numbers} until its reply, the bytes wiped.');
  console.log('   floor: export_pdf_write of the same bytes alone, until its reply.');
  console.log(`   save   median ${ms(median(save))}  p95 ${ms(quantile(save, 0.95))}  (of which building ${ms(median(col('build')))})`);
  console.log(`   floor  median ${ms(median(floor))}  p95 ${ms(quantile(floor, 0.95))}`);
  console.log(`   ratio save/floor ${r1.toFixed(2)}x  (goal within ${GOAL_SAVE_RATIO}x: ${verdict(r1, GOAL_SAVE_RATIO)})`);
  console.log();
  console.log('2. the writer alone against JSON.stringify + TextEncoder of the same records, ms, in the page');
  console.log(`   writer median ${ms(median(writer))}  p95 ${ms(quantile(writer, 0.95))}`);
  console.log(`   JSON   median ${ms(median(json))}  p95 ${ms(quantile(json, 0.95))}  (${runs[0]?.jsonSize} bytes)`);
  console.log(`   ratio writer/JSON ${r2.toFixed(2)}x  (goal within ${GOAL_WRITER_RATIO}x: ${verdict(r2, GOAL_WRITER_RATIO)})`);
}

bench(main);
