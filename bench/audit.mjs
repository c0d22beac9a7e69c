// The security audit in the real window, at 1200 x 800 with a vault of 10,000
// realistic entries put in through the page's store, in one program run:
//   1. one edit -> the audit pane and the sidebar's audit count show it: the
//      longest task from the edit until both are drawn (p95 against 16 ms),
//      and the whole wait, beside one passwordReuseCounts pass over the vault;
//   2. the first pass (every strength score made afresh, in idle slices, until
//      the sidebar's count is back on screen) against bare strengthScore over
//      the same distinct passwords in one loop (goal within 1.2x), and its
//      longest task (goal within 16 ms).
// "Longest task" is the largest gap between two turns of a message-channel
// heartbeat the page runs meanwhile: whatever ran between two turns (a task,
// the frame's style, layout and paint) held the main thread that long.
// Run through bench/audit, which provides the X server and the session bus.
// Prints numbers only; nothing is asserted.
//
//   node bench/audit.mjs --real PATH [--entries N] [--edits N] [--passes N]
import { UNTIL } from './lib/probe.mjs';
import { ms, options, p50, p95, report as head, run as bench, verdict as within } from './lib/report.mjs';
import { realisticVault } from './realistic_entries.mjs';
import { createLocalVault, shown } from '../tests/e2e/flows.mjs';
import { closeSession, saved as savedWithin } from './lib/page.mjs';
import { launch, makeHome, waitFor } from '../tests/e2e/wd.mjs';

const GOAL_TASK_MS = 16;
const GOAL_PASS_RATIO = 1.2;
const WIDTH = 1200;
const HEIGHT = 800;
const PASSWORD = 'Zq8!vR2#pL5@xW-bench';
const COUNT = '[data-view="audit"] .count';

const OPTIONS = { '--entries': ['entries', 10_000], '--edits': ['edits', 40], '--passes': ['passes', 3] };

// ---- in the page ------------------------------------------------------------------

// The heartbeat, and a watch that ends once a condition holds in the DOM and
// the frame showing it is drawn (a timer queued from its animation callback).
const INSTALL = `
  if (window.__auditBench) return true;
  const b = (window.__auditBench = { on: false, last: 0, max: 0, save: 0, saving: false, onBeat: null });
  const v = window.__KELVO_STORES__.vaultStore;
  const ch = new MessageChannel();
  // The gap in which the vault's debounced save began is counted apart: it
  // serialises the whole vault, which is the store's cost, not the audit's.
  ch.port1.onmessage = () => {
    if (!b.on) return;
    const t = performance.now();
    const saving = v.saveInFlight;
    if (saving && !b.saving) b.save = Math.max(b.save, t - b.last);
    else if (t - b.last > b.max) b.max = t - b.last;
    if (t - b.last > 1) b.gaps.push([b.last, t]);
    b.saving = saving;
    b.last = t;
    b.onBeat?.();
    if (b.on) ch.port2.postMessage(0);
  };
  b.start = () => { b.on = true; b.max = 0; b.gaps = []; b.save = 0; b.saving = v.saveInFlight; b.last = performance.now(); ch.port2.postMessage(0); };
  b.stop = () => { b.on = false; b.onBeat = null; return b.max; };
  // Calls back with the time the condition first held and the end of the
  // frame that drew it, checked on every DOM change and heartbeat.
  const until = ${UNTIL};
  b.until = (cond, done) => { b.onBeat = until(cond, done); };
  return true;`;

const saved = (s) => savedWithin(s, { timeout: 120_000, interval: 50 });
const exists = (s, css) => s.execute('return document.querySelector(arguments[0]) !== null', css);

// The vault's entries through the store, with nothing going to the network.
async function fill(s, entries) {
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const v = window.__KELVO_STORES__.vaultStore;
     v.setCheckBreachesEnabled(false);
     v.setFetchFaviconsEnabled(false);
     v.replaceAllEntriesAndNotes(arguments[0], []).then(
       () => done({ ok: true, entries: v.entries.length }),
       (e) => done({ ok: false, error: String(e?.message ?? e) }));`,
    entries,
  );
  if (!r.ok) throw new Error(`filling the vault through the store failed: ${r.error}`);
  await saved(s);
  await waitFor(() => exists(s, COUNT), { what: 'the first audit figures', timeout: 120_000, interval: 50 });
}

// Entries without an issue, to be made weak and back again.
const CANDIDATES = `
  const v = window.__KELVO_STORES__.vaultStore;
  const r = window.__KELVO_AUDIT__.sharedAuditReport(v.entries, v.breachedEntryIds);
  if (!r) return null;
  const flagged = new Set(r.perEntry.map((x) => x.entry.id));
  return v.entries.filter((e) => e.password && !flagged.has(e.id)).slice(0, arguments[0]).map((e) => ({ id: e.id, password: e.password }));`;

// One edit on its own task; from it until the row and the count are drawn.
const EDIT = `
  const done = arguments[arguments.length - 1];
  const [id, password, rowWanted] = arguments;
  const b = window.__auditBench;
  const v = window.__KELVO_STORES__.vaultStore;
  const count = () => Number(document.querySelector('${COUNT}')?.textContent ?? 0);
  const want = count() + (rowWanted ? 1 : -1);
  // The pane draws only the rows near its view: the list's row total says the row came or went
  // (a build that draws every row has no total; there the row itself is looked for).
  const rows = () => document.querySelector('[data-pane="audit"] [data-audit-list]')?.dataset.auditRows;
  const wantRows = Number(rows()) + (rowWanted ? 1 : -1);
  const drawn = () => document.querySelector('[data-audit-entry="' + CSS.escape(id) + '"]') !== null;
  const row = () => (rows() === undefined ? drawn() === rowWanted : Number(rows()) === wantRows && (rowWanted || !drawn()));
  b.start();
  setTimeout(() => {
    const t0 = performance.now();
    v.update(id, { password });
    const edit = performance.now() - t0;
    let untilShown = null;
    b.until(() => {
      const ok = row() && count() === want;
      // The gap still open counts too: the edit may be shown before the heartbeat's next turn.
      if (ok && untilShown === null) untilShown = Math.max(b.max, performance.now() - b.last);
      return ok;
    }, (shown, drawn) => {
      // Where the longest task went: the edit's own task (the store and the frame's lists), the
      // tasks after it until the DOM showed both (the deferred audit), and the frames after that.
      const gaps = b.gaps.filter(([from, to]) => to > t0);
      const longestOf = (list) => Math.max(0, ...list.map(([from, to]) => to - from));
      const own = gaps.filter(([from]) => from <= t0);
      const later = gaps.filter(([from]) => from > t0);
      const phases = { own: longestOf(own), audit: longestOf(later.filter(([, to]) => to <= shown)), frames: longestOf(later.filter(([, to]) => to > shown)) };
      done({ edit, shown: shown - t0, drawn: drawn - t0, longest: b.stop(), untilShown, save: b.save, phases });
    });
  }, 0);`;

// Bare strengthScore over the vault's distinct passwords, in one loop.
const BARE = `
  const done = arguments[arguments.length - 1];
  const A = window.__KELVO_AUDIT__;
  const v = window.__KELVO_STORES__.vaultStore;
  A.strengthReady().then(() => {
    const passwords = [...new Set(v.entries.map((e) => e.password).filter(Boolean))];
    const t0 = performance.now();
    let sum = 0;
    for (const p of passwords) sum += A.strengthScore(p);
    done({ ms: performance.now() - t0, passwords: passwords.length, sum });
  });`;

// The memo forgets every score; the first pass makes them again in slices
// until the sidebar's count is drawn once more.
const FIRST_PASS = `
  const done = arguments[arguments.length - 1];
  const A = window.__KELVO_AUDIT__;
  const v = window.__KELVO_STORES__.vaultStore;
  const b = window.__auditBench;
  const distinct = new Set(v.entries.map((e) => e.password).filter(Boolean)).size;
  const before = document.querySelector('${COUNT}')?.textContent ?? null;
  b.start();
  setTimeout(() => {
    const t0 = performance.now();
    A.strengthMemo.clear();
    let scored = null;
    const estimates0 = A.strengthMemo.estimates;
    b.until(() => {
      if (scored === null && A.strengthMemo.size >= distinct) scored = performance.now();
      return scored !== null && (document.querySelector('${COUNT}')?.textContent ?? null) === before;
    }, (shown, drawn) => {
      done({ scored: scored - t0, shown: shown - t0, drawn: drawn - t0, longest: b.stop(), estimates: A.strengthMemo.estimates - estimates0 });
    });
  }, 0);`;

// The shared report made afresh (every record a new object, so nothing can be
// carried over), and kept up to date after one edit (one record replaced and
// put back), the mean of several each.
const REPORT = `
  const A = window.__KELVO_AUDIT__;
  const v = window.__KELVO_STORES__.vaultStore;
  const reps = 5;
  let fresh = 0;
  let edit = 0;
  const at = v.entries.findIndex((e) => e.password);
  for (let k = 0; k < reps; k++) {
    const list = v.entries.map((e) => ({ ...e }));
    let t0 = performance.now();
    A.sharedAuditReport(list, v.breachedEntryIds);
    fresh += performance.now() - t0;
    const edited = list.slice();
    edited[at] = { ...list[at], password: list[at].password + 'x' };
    A.strengthMemo.score(edited[at].password);
    t0 = performance.now();
    A.sharedAuditReport(edited, v.breachedEntryIds);
    A.sharedAuditReport(list, v.breachedEntryIds);
    edit += (performance.now() - t0) / 2;
  }
  A.sharedAuditReport(v.entries, v.breachedEntryIds);
  return { fresh: fresh / reps, edit: edit / reps };`;

// One passwordReuseCounts pass over the vault, the mean of several.
const REUSE = `
  const A = window.__KELVO_AUDIT__;
  const entries = window.__KELVO_STORES__.vaultStore.entries;
  const reps = 20;
  const t0 = performance.now();
  for (let k = 0; k < reps; k++) A.passwordReuseCounts(entries);
  return (performance.now() - t0) / reps;`;

// A step that may outlast a WebDriver request: started in the page, its answer polled.
async function long(s, script) {
  const body = script.replace('const done = arguments[arguments.length - 1];', 'const done = (r) => { window.__auditLong = r; };');
  await s.execute(`window.__auditLong = null; ${body}`);
  return waitFor(() => s.execute('return window.__auditLong;'), { what: 'a first pass', timeout: 600_000, interval: 500 });
}

async function run(o) {
  const home = makeHome('kelvo-audit-');
  const s = await launch({ env: home.env, binary: o.real });
  const out = { edits: [], bare: [], passes: [] };
  try {
    await s.cmd('POST', '/window/rect', { width: WIDTH, height: HEIGHT });
    await createLocalVault(s, PASSWORD);
    await shown(s, '.desktop-shell', 'the desktop frame');
    if (!(await s.execute('return !!window.__KELVO_AUDIT__'))) throw new Error('audit: the page has no audit hook (not a driven test build?)');
    await s.execute(INSTALL);
    const { entries } = realisticVault(o.entries);
    await fill(s, entries);
    out.window = await s.execute('return { w: innerWidth, h: innerHeight };');

    // 2 first: the pass runs while the overview is shown, as after an unlock.
    for (let i = 0; i < o.passes; i++) {
      out.bare.push(await long(s, BARE));
      out.passes.push(await long(s, FIRST_PASS));
    }

    await s.click(await s.find('[data-view="audit"]'));
    await waitFor(() => exists(s, '[data-pane="audit"] [data-audit-entry]'), { what: 'the audit pane', timeout: 30_000 });
    out.flagged = await s.execute('const n = document.querySelector("[data-pane=audit] [data-audit-list]").dataset.auditRows; '
      + 'return n === undefined ? document.querySelectorAll("[data-audit-entry]").length : Number(n);');
    out.drawnRows = await s.execute('return document.querySelectorAll("[data-audit-entry]").length;');
    const candidates = await s.execute(CANDIDATES, o.edits);
    if (!candidates || candidates.length === 0) throw new Error('audit: no entry without an issue to edit');
    for (let i = 0; i < o.edits; i++) {
      const c = candidates[i % candidates.length];
      // Made weak (short, unique), then given its password back.
      // Each edit starts with the last one's save done, so only its own can fall inside.
      for (const [password, weak] of [[`q${i}z`, true], [c.password, false]]) {
        await saved(s);
        out.edits.push({ ...(await s.executeAsync(EDIT, c.id, password, weak)), kind: weak ? 'weak' : 'back' });
      }
    }
    out.reuse = await s.execute(REUSE);
    out.report = await s.execute(REPORT);
  } finally {
    await closeSession(s, home);
  }
  return out;
}

function report(o, r) {
  head(`audit bench: ${o.entries} entries, window ${WIDTH} x ${HEIGHT} (page ${r.window.w} x ${r.window.h})`,
    `program: ${o.real} --automation (started by WebKitWebDriver)`);

  const e = r.edits;
  const longest = e.map((x) => x.longest);
  console.log(`1. one edit -> the audit pane (${r.flagged} flagged rows, ${r.drawnRows} drawn) and the sidebar count drawn, ${e.length} edits`);
  console.log('   (an entry without an issue made weak, then given its password back; vaultStore.update on its own task)');
  console.log(`   longest task   p50 ${ms(p50(longest))}  p95 ${ms(p95(longest))}  max ${ms(Math.max(...longest))} ms  `
    + `(goal p95 within ${GOAL_TASK_MS} ms: ${within(p95(longest), GOAL_TASK_MS)})`);
  const phase = (k) => ms(p95(e.map((x) => x.phases[k])));
  console.log(`   longest of each part, p95: the edit's own task ${phase('own')}, the tasks after it until the DOM `
    + `showed both ${phase('audit')}, the frames drawing it ${phase('frames')} ms`);
  const shownLongest = e.map((x) => x.untilShown);
  console.log(`   of which until the DOM showed both  p50 ${ms(p50(shownLongest))}  p95 ${ms(p95(shownLongest))} ms`);
  console.log(`   edit -> drawn  p50 ${ms(p50(e.map((x) => x.drawn)))}  p95 ${ms(p95(e.map((x) => x.drawn)))} ms  `
    + `(shown in the DOM p50 ${ms(p50(e.map((x) => x.shown)))}; the update call itself p50 ${ms(p50(e.map((x) => x.edit)))})`);
  for (const kind of ['weak', 'back']) {
    const k = e.filter((x) => x.kind === kind).map((x) => x.longest);
    console.log(`     ${kind === 'weak' ? 'made weak ' : 'given back'}  longest task p95 ${ms(p95(k))} ms`);
  }
  const saves = e.filter((x) => x.save > 0).map((x) => x.save);
  if (saves.length) console.log(`   not counted above: the task that began the vault's save, in ${saves.length} edits, p50 ${ms(p50(saves))} ms`);
  console.log(`   the shared audit report over the vault: made afresh ${r.report.fresh.toFixed(2)} ms, `
    + `kept up to date after one edit ${r.report.edit.toFixed(2)} ms`);
  console.log(`   beside: one passwordReuseCounts pass over the ${o.entries} entries ${r.reuse.toFixed(2)} ms; `
    + `longest task / that pass ${(p95(longest) / r.reuse).toFixed(1)}x`);
  console.log();

  if (r.passes.length === 0) return;
  const bare = r.bare.map((x) => x.ms);
  const scored = r.passes.map((x) => x.scored);
  const drawn = r.passes.map((x) => x.drawn);
  const passLongest = r.passes.map((x) => x.longest);
  const ratio = p50(drawn) / p50(bare);
  const ratioScored = p50(scored) / p50(bare);
  console.log(`2. first pass over ${r.bare[0].passwords} distinct passwords, ${r.passes.length} passes (memo cleared, overview shown)`);
  console.log(`   bare strengthScore in one loop   p50 ${ms(p50(bare))} ms`);
  console.log(`   memo in idle slices, all scored  p50 ${ms(p50(scored))} ms   ratio ${ratioScored.toFixed(2)}x`);
  console.log(`   ... until the sidebar count drawn p50 ${ms(p50(drawn))} ms   ratio ${ratio.toFixed(2)}x  `
    + `(goal within ${GOAL_PASS_RATIO}x: ${within(ratio, GOAL_PASS_RATIO)})`);
  console.log(`   estimates made per pass ${r.passes.map((x) => x.estimates).join(' ')}`);
  console.log(`   longest task during the pass  max ${ms(Math.max(...passLongest))} ms  `
    + `(goal within ${GOAL_TASK_MS} ms: ${within(Math.max(...passLongest), GOAL_TASK_MS)})`);
}

bench(async () => {
  const o = options('audit', OPTIONS);
  report(o, await run(o));
});
