// Comparing and merging two vaults in the real window, in one program run:
//   1. the diffs and both merges the merge wizard and the vault store run, on
//      the store's own lists against a Drive copy of 10,000 entries with 1,000
//      differences (added, removed and modified), every decision left at its
//      default, by id and by name; against a bare pass in the same run that
//      only keys the four lists by id (a Map each);
//   2. the merge wizard drawing those differences: opened, stepped through,
//      its lists scrolled and rows toggled; each input to the end of the frame
//      that shows it, and the scrolling frames.
// The functions are the page's own (window.__KELVO_DIFF__, set only while
// WebDriver drives the page), timed in the page's engine. Run through
// bench/merge, which provides the X server and the session bus. Prints
// numbers and whether each goal is met; nothing is asserted.
//
//   node bench/merge.mjs --real PATH [--entries N] [--diffs N] [--notes N] [--note-diffs N] [-n SAMPLES]
//                        [--skip-passes] [--skip-draw] [--scroll-ms MS] [--scroll-step PX] [--toggles N] [--opens N] [--step-rounds N]
import { arm, installProbe, settle, take } from './lib/probe.mjs';
import { busy, ms, options, p50, p95, report as head, run as bench, verdict as met } from './lib/report.mjs';
import { realisticCategories, realisticNotes, realisticVault } from './realistic_entries.mjs';
import { createLocalVault } from '../tests/e2e/flows.mjs';
import { launch, makeHome, waitFor } from '../tests/e2e/wd.mjs';
import { closeSession, saved } from './lib/page.mjs';

const GOAL_RATIO = 3;
const GOAL_FRAME_MS = 16;
const WIDTH = 1200;
const HEIGHT = 800;
const PASSWORD = 'Zq8!vR2#pL5@xW-bench';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// Each timed sample repeats its call until it has taken at least this long:
// the page's clock may count whole milliseconds.
const SAMPLE_MS = 100;
const QUIET_MS = 150;
const FILL_MS = 180_000;

// ---- options -------------------------------------------------------------------

const OPTIONS = {
  '--entries': ['entries', 10_000], '--diffs': ['diffs', 1_000], '--notes': ['notes', 1_000], '--note-diffs': ['noteDiffs', 100],
  '-n --samples': ['samples', 15], '--skip-passes': ['passes', true], '--skip-draw': ['draw', true], '--scroll-ms': ['scrollMs', 2_000], '--scroll-step': ['step', 60],
  '--toggles': ['toggles', 20], '--opens': ['opens', 3, (v) => Math.max(1, Number(v))], '--step-rounds': ['stepRounds', 3],
};

// ---- setup -----------------------------------------------------------------------

// The categories made through the store, then the vault's entries and notes
// replaced through it (one save).
async function fill(s, o) {
  const categories = await s.execute(
    `const v = window.__KELVO_STORES__.vaultStore;
     for (const c of arguments[0]) v.createCategory(c.label, c.color);
     return v.settings.categories.map((c) => ({ id: c.id, label: c.label, color: c.color }));`,
    realisticCategories(),
  );
  await saved(s);
  const { entries } = realisticVault(o.entries, { categories });
  const notes = realisticNotes(o.notes, { categories });
  // On a busy machine the store's save of 10,000 records outlasts the driver's 30 s for a script.
  await s.cmd('POST', '/timeouts', { script: FILL_MS });
  const r = await s.cmd('POST', '/execute/async', {
    script: `const [entries, notes] = arguments;
     const done = arguments[arguments.length - 1];
     const v = window.__KELVO_STORES__.vaultStore;
     v.replaceAllEntriesAndNotes(entries, notes).then(
       () => done({ ok: true, entries: v.entries.length, notes: v.notes.length }),
       (e) => done({ ok: false, error: String(e?.message ?? e) }));`,
    args: [entries, notes],
  }, FILL_MS + 5_000);
  await s.cmd('POST', '/timeouts', { script: 30_000 });
  if (!r.ok) throw new Error(`filling the vault through the store failed: ${r.error}`);
  if (r.entries !== o.entries || r.notes !== o.notes) throw new Error(`the store holds ${r.entries} entries and ${r.notes} notes`);
  await saved(s);
}

// The Drive copy, made in the page from the store's lists: for each kind, a
// seeded choice of distinct records, three tenths removed (only on this
// device), four tenths modified (password or text changed, a later "used";
// names and titles kept, so they pair by name too) and three tenths new
// records (fresh ids and names) put in at random places. Kept in the page.
const MAKE_REMOTE = `
  const [entryDiffs, noteDiffs] = arguments;
  const v = window.__KELVO_STORES__.vaultStore;
  let a = 20261216 >>> 0;
  const rand = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(rand() * n);
  let serial = 0;
  const id = () => 'drive-' + (serial++).toString(36) + '-' + int(1e9).toString(36);
  const make = (list, diffs, label, change) => {
    const remote = JSON.parse(JSON.stringify(list));
    const order = remote.map((_, i) => i);
    for (let i = order.length - 1; i > 0; i--) {
      const j = int(i + 1);
      [order[i], order[j]] = [order[j], order[i]];
    }
    const removed = Math.round(diffs * 0.3);
    const added = Math.round(diffs * 0.3);
    const modified = diffs - removed - added;
    for (const i of order.slice(0, modified)) change(remote[i]);
    const gone = new Set(order.slice(modified, modified + removed));
    const kept = remote.filter((_, i) => !gone.has(i));
    for (let k = 0; k < added; k++) {
      const copy = { ...JSON.parse(JSON.stringify(kept[int(kept.length)])), id: id() };
      copy[label] = 'From Drive ' + k + ' ' + copy[label];
      copy.used = Date.UTC(2026, 5, 1) + k * 1000;
      kept.splice(int(kept.length + 1), 0, copy);
    }
    return { list: kept, removed, added, modified };
  };
  const e = make(v.entries, entryDiffs, 'name', (x) => {
    x.password = (x.password ?? '') + '-changed';
    x.used = (x.used ?? 0) + 86400000;
  });
  const n = make(v.notes, noteDiffs, 'title', (x) => {
    x.text = x.text + '\\nchanged on another device';
    x.used = x.used + 86400000;
  });
  window.__mergeBench = {
    remote: { entries: e.list, notes: n.list, settings: JSON.parse(JSON.stringify(v.settings)), masterPasswordChangedAt: null },
  };
  return { entries: [e.added, e.removed, e.modified], notes: [n.added, n.removed, n.modified], remoteEntries: e.list.length, remoteNotes: n.list.length };`;

// ---- 1: the diffs and merges against keying the lists ------------------------------

// Installed once: the passes, and a timer that repeats one until SAMPLE_MS has passed.
const INSTALL_PASSES = `
  const minMs = arguments[0];
  const D = window.__KELVO_DIFF__;
  const v = window.__KELVO_STORES__.vaultStore;
  const b = window.__mergeBench;
  const remote = b.remote;
  // The wizard's own date format, one formatter made once.
  const format = new Intl.DateTimeFormat(document.documentElement.lang || 'en', { year: 'numeric', month: 'short', day: 'numeric' });
  const formatDate = (t) => format.format(t);
  // As the store's newId.
  const newId = () => (typeof crypto?.randomUUID === 'function' ? crypto.randomUUID()
    : 'id-' + Date.now() + '-' + Math.random().toString(36).slice(2, 10));
  let sink = 0;
  const keyed = (list) => {
    const m = new Map();
    for (let i = 0; i < list.length; i++) m.set(list[i].id, list[i]);
    return m.size;
  };
  const whole = (entries, notes, mode) => {
    const e = D.diffEntries(entries, remote.entries, mode);
    const n = D.diffNotes(notes, remote.notes, mode);
    sink += D.mergeEntries(entries, remote.entries, e, D.noChoices(), formatDate, newId).length;
    sink += D.mergeNotes(notes, remote.notes, n, D.noChoices(), formatDate, newId).length;
  };
  const diffs = (mode) => ({ e: D.diffEntries(v.entries, remote.entries, mode), n: D.diffNotes(v.notes, remote.notes, mode) });
  b.cached = { id: diffs('id'), name: diffs('name') };
  b.passes = {
    // The floor: both sides' entries and notes keyed by id, nothing else.
    bare: () => { sink += keyed(v.entries) + keyed(remote.entries) + keyed(v.notes) + keyed(remote.notes); },
    // What the wizard shows and the store commits: both diffs, both merges.
    whole: (mode) => whole(v.entries, v.notes, mode),
    // The same on copies of this device's lists (the same records), which
    // nothing has seen: a merge right after a change to the vault.
    wholeNew: (mode) => whole(v.entries.slice(), v.notes.slice(), mode),
    diffEntries: (mode) => { sink += D.diffEntries(v.entries, remote.entries, mode).unchanged; },
    diffNotes: (mode) => { sink += D.diffNotes(v.notes, remote.notes, mode).unchanged; },
    mergeEntries: (mode) => { sink += D.mergeEntries(v.entries, remote.entries, b.cached[mode].e, D.noChoices(), formatDate, newId).length; },
    mergeNotes: (mode) => { sink += D.mergeNotes(v.notes, remote.notes, b.cached[mode].n, D.noChoices(), formatDate, newId).length; },
    bareEntries: () => { sink += keyed(v.entries) + keyed(remote.entries); },
    bareNotes: () => { sink += keyed(v.notes) + keyed(remote.notes); },
  };
  b.time = (name, mode) => {
    const f = b.passes[name];
    // Untimed first: the collection of what the pass before left behind
    // lands here, so each pass is timed with its own garbage only.
    const w0 = performance.now();
    do f(mode);
    while (performance.now() - w0 < minMs / 2);
    const t0 = performance.now();
    let n = 0;
    let t = t0;
    do {
      f(mode);
      n++;
      t = performance.now();
    } while (t - t0 < minMs);
    return { ms: (t - t0) / n, n, sink };
  };
  const counts = {};
  for (const mode of ['id', 'name']) {
    const d = b.cached[mode];
    const kinds = (x) => [x.added.length, x.removed.length, x.modified.length, x.unchanged];
    const merged = [
      D.mergeEntries(v.entries, remote.entries, d.e, D.noChoices(), formatDate, newId).length,
      D.mergeNotes(v.notes, remote.notes, d.n, D.noChoices(), formatDate, newId).length,
    ];
    counts[mode] = { entries: kinds(d.e), notes: kinds(d.n), merged };
  }
  return { counts, frozen: Object.isFrozen(v.entries[0]), lang: document.documentElement.lang || 'en' };`;

const timePass = (s, name, mode) =>
  s.execute(`return window.__mergeBench.time(arguments[0], arguments[1]);`, name, mode);

async function passesRun(s, o) {
  const info = await s.execute(INSTALL_PASSES, SAMPLE_MS);
  const names = ['bare', 'whole', 'wholeNew', 'diffEntries', 'diffNotes', 'mergeEntries', 'mergeNotes', 'bareEntries', 'bareNotes'];
  const out = { info, id: {}, name: {} };
  for (const mode of ['id', 'name']) for (const n of names) out[mode][n] = [];
  // One warm-up round, then the samples; the order turns every round so no
  // pass always runs on a warmer engine.
  for (let round = -1; round < o.samples; round++) {
    for (const mode of round % 2 === 0 ? ['id', 'name'] : ['name', 'id']) {
      const order = round % 2 === 0 ? names : [...names].reverse();
      for (const n of order) {
        const r = await timePass(s, n, mode);
        if (round >= 0) out[mode][n].push(r.ms);
      }
    }
  }
  return out;
}

// ---- 2: the wizard's lists drawn ------------------------------------------------

// Installed once: the frame probe on the wizard (the frame around it has
// timers of its own, so only changes inside the wizard count, for the quiet
// too). An input's record runs from the input (a click, capture) or a call
// to the end of the first frame drawn after the last change inside the
// wizard, its times from the input on.
const install = async (s) => {
  await installProbe(s, { scope: '[data-screen="merge"]', quiet: QUIET_MS, quietInScope: true });
  await s.execute(`
    window.__benchProbe.finish = (rec) => {
      for (const k of ['drawn', 'first', 'handled']) rec[k] -= rec.t0;
      rec.rows = document.querySelectorAll('[data-key]').length;
    };`);
};

async function element(s, script, ...args) {
  const ref = await s.execute(script, ...args);
  return ref ? ref[ELEMENT] : null;
}

async function clickMeasured(s, el, css, tag) {
  await arm(s, 'click', css, tag);
  await s.click(el);
  const r = await take(s, `the frame after ${tag}`);
  await settle(s);
  return r;
}

// The wizard's scroller (else the nearest scrolling ancestor of its rows).
const SCROLLER = `
  const own = document.querySelector('[data-testid="merge-scroll"]');
  if (own) return own;
  const row = document.querySelector('[data-key]');
  for (let el = row && row.parentElement; el; el = el.parentElement) {
    const st = getComputedStyle(el);
    if (/(auto|scroll)/.test(st.overflowY) && el.scrollHeight > el.clientHeight) return el;
  }
  return document.scrollingElement;`;

// Frames while the scroller moves `step` px every frame for `dur` ms, turning
// at the ends (or, with `step` 0, idle frames: the machine's own pace).
// With `floor`, a plain box of 400 static rows laid over the wizard's
// scroller (inside its parent, not fixed, which would give it a layer of its
// own), the same size, is scrolled instead: what this machine's drawing of a
// scrolled list costs with nothing of the wizard's in it.
async function scrollMeasured(s, o, step = o.step, floor = false) {
  return s.executeAsync(
    `const [dur, step, floor] = arguments;
     const done = arguments[arguments.length - 1];
     const own = (() => { ${SCROLLER} })();
     if (!own) { done(null); return; }
     let restore = () => {};
     let sc = own;
     if (floor) {
       const parent = own.parentElement;
       const r = own.getBoundingClientRect();
       const p = parent.getBoundingClientRect();
       const was = parent.style.position;
       parent.style.position = 'relative';
       const box = document.createElement('div');
       box.style.cssText = 'position:absolute;z-index:100;overflow-y:auto;background:#fff;font:14px sans-serif;'
         + 'left:' + (r.left - p.left) + 'px;top:' + (r.top - p.top) + 'px;width:' + r.width + 'px;height:' + r.height + 'px;';
       const rows = [];
       for (let i = 0; i < 400; i++) rows.push('<div style="height:64px;padding:10px 12px;box-sizing:border-box">Row ' + i + '<br><small>row' + i + '.example.com</small></div>');
       box.innerHTML = rows.join('');
       parent.append(box);
       restore = () => { box.remove(); parent.style.position = was; };
       sc = box;
     }
     sc.scrollTop = 0;
     // The wizard's own scroll work: from the event's capture on the document
     // to a listener on the scroller added after the wizard's (its updates
     // are flushed in between).
     let caught = null;
     const work = [];
     const onCapture = () => { caught = performance.now(); };
     const onAfter = () => { if (caught !== null) work.push(performance.now() - caught); caught = null; };
     document.addEventListener('scroll', onCapture, { capture: true });
     sc.addEventListener('scroll', onAfter);
     const times = [];
     const render = [];
     let dir = 1;
     let rowsMax = 0;
     const frame = (t) => {
       times.push(t);
       const start = performance.now();
       setTimeout(() => render.push(performance.now() - start), 0);
       const before = sc.scrollTop;
       if (before + step >= sc.scrollHeight - sc.clientHeight) dir = -1;
       else if (before - step <= 0) dir = 1;
       if (step > 0) sc.scrollTop = before + dir * step;
       if (times.length % 10 === 1) rowsMax = Math.max(rowsMax, document.querySelectorAll('[data-key]').length);
       if (t - times[0] < dur) requestAnimationFrame(frame);
       else setTimeout(() => {
         const height = sc.scrollHeight;
         const view = sc.clientHeight;
         restore();
         document.removeEventListener('scroll', onCapture, { capture: true });
         sc.removeEventListener('scroll', onAfter);
         done({ intervals: times.slice(1).map((x, i) => x - times[i]), render, work, rowsMax, height, view });
       }, 0);
     };
     requestAnimationFrame(frame);`,
    o.scrollMs,
    step,
    floor,
  );
}

const NEXT = '[data-action="merge-next"]';
const BACK = '[data-action="merge-back"]';

async function drawRun(s, o) {
  const out = { opens: [], idle: null, floor: null, steps: [], toggles: [], scroll: [], missing: [] };
  await install(s);
  // Opened as the remote-change dialog opens it: the pending merge set, then
  // the screen; closed by Cancel (a drift merge's Cancel only drops it).
  const open = () => s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const { vaultStore, navStore } = window.__KELVO_STORES__;
     const b = window.__benchProbe;
     const rec = { tag: 'open' };
     // What changed inside the wizard after its first frame, by element and time, for the breakdown.
     const late = [];
     const what = (n) => {
       const el = n.nodeType === 1 ? n : n.parentElement;
       if (!el) return '?';
       const data = [...el.attributes].map((a) => a.name).filter((a) => a.startsWith('data-')).slice(0, 2);
       return el.localName + (el.classList.length ? '.' + [...el.classList].slice(0, 2).join('.') : '') + (data.length ? '[' + data.join('][') + ']' : '');
     };
     const mo = new MutationObserver((list) => {
       const t = performance.now();
       for (const m of list) {
         const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
         if (el?.closest('[data-screen="merge"]')) late.push([t, what(m.target) + ' ' + m.type]);
       }
     });
     mo.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
     b.start(rec);
     vaultStore.setPendingMerge({ remotePayload: window.__mergeBench.remote, origin: 'drift' });
     navStore.go('merge');
     const finish = () => {
       mo.disconnect();
       const t0 = rec.t0;
       rec.lastChange = late.length ? Math.round(late[late.length - 1][0] - t0) : null;
       const counts = new Map();
       for (const [t, k] of late) if (t - t0 > rec.first) counts.set(k, (counts.get(k) ?? 0) + 1);
       rec.late = [...counts].slice(0, 6).map(([k, n]) => k + ' x' + n);
       // The longest wait between one frame drawn and the next one starting: a task holding the thread.
       rec.stall = [0, 0];
       for (let i = 1; i < rec.frames.length; i++) {
         const gap = rec.frames[i][0] - rec.frames[i - 1][1];
         if (gap > rec.stall[0]) rec.stall = [Math.round(gap), Math.round(rec.frames[i - 1][1] - t0)];
       }
       delete rec.frames;
       done(rec);
     };
     const wait = () => (b.done.includes(rec) ? (b.done.splice(b.done.indexOf(rec), 1), finish()) : setTimeout(wait, 20));
     wait();`,
  );
  for (let k = 0; k < o.opens; k++) {
    out.opens.push(await open());
    const cancel = await element(s, `return document.querySelector('[data-action="merge-cancel"]');`);
    if (!cancel) {
      out.missing.push('the merge wizard (no [data-action="merge-cancel"] on the page after navStore.go("merge"))');
      return out;
    }
    if (k === o.opens - 1) break;
    await s.click(cancel);
    await waitFor(() => s.execute('return window.__KELVO_STORES__.vaultStore.pendingMerge === null;'), { what: 'Cancel to drop the merge' });
    await settle(s);
  }
  for (let step = 0; step < 3; step++) {
    const rows = await s.execute(`return document.querySelectorAll('[data-key]').length;`);
    if (rows === 0) out.missing.push(`rows with data-key on step ${step + 1}`);
    else {
      if (step === 0) out.idle = await scrollMeasured(s, o, 0);
      const sc = await scrollMeasured(s, o);
      if (sc) out.scroll.push({ step: step + 1, ...sc });
      if (step === 0) out.floor = await scrollMeasured(s, o, o.step, true);
      await settle(s);
      // Rows toggled where the list was left, and back.
      for (let k = 0; k < o.toggles; k++) {
        const target = await element(
          s,
          `// What a click would reach: an element whose centre shows the element itself.
           const open = (el) => {
             const b = el.getBoundingClientRect();
             const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
             return hit !== null && el.contains(hit);
           };
           // A modified card toggles through its choice buttons; other rows are the toggle.
           const targets = [...document.querySelectorAll('[data-key]')].map((row) => {
             const choices = row.querySelectorAll('[role="radio"]');
             return choices.length ? choices[arguments[1] % choices.length] : row;
           }).filter(open);
           return targets[arguments[0] % Math.max(1, targets.length)] ?? null;`,
          Math.floor(k / 2),
          k,
        );
        if (!target) break;
        out.toggles.push({ step: step + 1, ...(await clickMeasured(s, target, '[data-key]', `toggle on step ${step + 1}`)) });
      }
    }
    const next = await element(s, `return document.querySelector(arguments[0]);`, NEXT);
    if (!next) break;
    out.steps.push(await clickMeasured(s, next, NEXT, `next from step ${step + 1}`));
  }
  // Back to the first step and forward again, a few times.
  for (let round = 0; round < o.stepRounds; round++) {
    for (const [css, tag] of [[BACK, 'back'], [BACK, 'back'], [NEXT, 'next'], [NEXT, 'next']]) {
      const button = await element(s, `const b = document.querySelector(arguments[0]); return b && !b.disabled ? b : null;`, css);
      if (!button) break;
      out.steps.push(await clickMeasured(s, button, css, tag));
    }
  }
  return out;
}

// ---- one run ---------------------------------------------------------------------

async function run(o) {
  const home = makeHome('kelvo-merge-');
  const s = await launch({ env: home.env, binary: o.real });
  try {
    await s.cmd('POST', '/window/rect', { width: WIDTH, height: HEIGHT });
    await createLocalVault(s, PASSWORD);
    const exposed = await s.execute('return typeof window.__KELVO_DIFF__?.diffEntries === "function";');
    if (!exposed) throw new Error('the page does not expose window.__KELVO_DIFF__ (a test build driven by WebDriver does)');
    await fill(s, o);
    const made = await s.execute(MAKE_REMOTE, o.diffs, o.noteDiffs);
    const passes = o.passes ? await passesRun(s, o) : null;
    const draw = o.draw ? await drawRun(s, o) : null;
    const window = await s.execute('return { w: innerWidth, h: innerHeight };');
    return { made, passes, draw, window };
  } finally {
    await closeSession(s, home);
  }
}

// ---- report ------------------------------------------------------------------------

function reportPasses(o, P) {
  console.log(`1. diffs and merges, every decision at its default, on the store's lists; each sample repeats its pass`);
  console.log(`   for at least ${SAMPLE_MS} ms, after ${SAMPLE_MS / 2} ms of it untimed, and gives the mean call; ${o.samples} samples after`);
  console.log('   a warm-up round, passes in turning order');
  console.log('   whole: diffEntries + diffNotes + mergeEntries + mergeNotes, as the wizard and the store run them');
  console.log('   (this device\'s lists are the same in every call, as from the wizard\'s diff to its commit; "new":');
  console.log('   copies of them, made in the call, which nothing has seen, as for the first diff after a change)');
  console.log('   bare:  the same four lists (both sides\' entries and notes) each keyed by id into a Map, nothing else');
  for (const mode of ['id', 'name']) {
    const c = P.info.counts[mode];
    console.log(`   by ${mode}: entries ${c.entries[0]} added / ${c.entries[1]} removed / ${c.entries[2]} modified / ${c.entries[3]} equal;`
      + ` notes ${c.notes[0]} / ${c.notes[1]} / ${c.notes[2]} / ${c.notes[3]}; merged ${c.merged[0]} entries, ${c.merged[1]} notes`);
    const line = (name, v) => console.log(`     ${name.padEnd(34)} p50 ${ms(p50(v), 2).padStart(7)}  min ${ms(Math.min(...v), 2).padStart(7)}  max ${ms(Math.max(...v), 2).padStart(7)}`);
    const m = P[mode];
    line('whole', m.whole);
    line('whole, this device\'s lists new', m.wholeNew);
    line('bare (four lists keyed)', m.bare);
    line('  diffEntries', m.diffEntries);
    line('  mergeEntries (defaults)', m.mergeEntries);
    line('  bare, entries only', m.bareEntries);
    line('  diffNotes', m.diffNotes);
    line('  mergeNotes (defaults)', m.mergeNotes);
    line('  bare, notes only', m.bareNotes);
    // Each round's whole and bare samples ran back to back, so their ratio
    // shares the machine's load of that moment; the goal is judged on the
    // median of those ratios.
    const paired = m.whole.map((w, i) => w / m.bare[i]);
    const ratio = p50(paired);
    const re = (p50(m.diffEntries) + p50(m.mergeEntries)) / p50(m.bareEntries);
    const rn = (p50(m.diffNotes) + p50(m.mergeNotes)) / p50(m.bareNotes);
    console.log(`     ratio whole/bare, median of the ${paired.length} rounds' ratios ${ms(ratio, 2)}x  (goal within ${GOAL_RATIO}x: `
      + `${met(ratio, GOAL_RATIO)})`);
    // Even rounds run bare just before whole, odd rounds just after it.
    const byOrder = [0, 1].map((r) => p50(paired.filter((_, i) => i % 2 === r)));
    console.log(`     (rounds' ratios ${ms(Math.min(...paired), 2)}x to ${ms(Math.max(...paired), 2)}x, median with bare run first `
      + `${ms(byOrder[0], 2)}x, with whole run first ${ms(byOrder[1], 2)}x; of the medians `
      + `${ms(p50(m.whole) / p50(m.bare), 2)}x, of the minima ${ms(Math.min(...m.whole) / Math.min(...m.bare), 2)}x;`
      + ` entries alone ${ms(re, 2)}x, notes alone ${ms(rn, 2)}x)`);
    const fresh = p50(m.wholeNew.map((w, i) => w / m.bare[i]));
    console.log(`     with this device's lists new (copies of its lists, as right after a change to the vault): ratio ${ms(fresh, 2)}x`);
  }
}

function report(o, r) {
  const comp = process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'off (WEBKIT_DISABLE_COMPOSITING_MODE=1)' : 'default';
  const [ea, er, em] = r.made.entries;
  const [na, nr, nm] = r.made.notes;
  head(`merge bench: one program run, window ${WIDTH} x ${HEIGHT} (page ${r.window.w} x ${r.window.h}); compositing ${comp}`,
    ...(busy() ? ['(more runnable tasks than CPUs: the times, and the idle frames, are those of a busy machine)'] : []),
    `real: ${o.real} --automation (started by WebKitWebDriver); times in ms, measured in the page`,
    `this device: ${o.entries} realistic entries and ${o.notes} notes, in the store; the Drive copy made from them:`,
    `  entries: ${ea} added, ${er} removed, ${em} modified (${r.made.remoteEntries} on Drive)`,
    `  notes:   ${na} added, ${nr} removed, ${nm} modified (${r.made.remoteNotes} on Drive)`,
    ...(r.passes ? [`store records deep-frozen: ${r.passes.info.frozen}; date format language: ${r.passes.info.lang}`] : []));

  const P = r.passes;
  if (P) reportPasses(o, P);
  else console.log('1. diffs and merges: not measured (--skip-passes)');
  console.log();

  console.log('2. the merge wizard drawing the differences (drift origin, pairing by id)');
  const d = r.draw;
  if (!d) {
    console.log('   not measured (--skip-draw)');
    return;
  }
  if (d.missing.length) console.log(`   NOT MEASURED, missing from the page: ${d.missing.join('; ')}`);
  console.log('   an input (the call that opens it, a click) to the end of the first frame drawn after the last change');
  console.log('   inside the wizard ("drawn"; "first frame": the first frame drawn after it); "handled": the input task;');
  console.log('   "frame": the drawn frame\'s own time (animation callback to drawn); scrolling: the scroller moved every');
  console.log(`   frame by ${o.step} px for ${o.scrollMs} ms on each step, after ${o.scrollMs} ms of idle frames on step 1 for the machine's pace;`);
  console.log('   "scroll work": the wizard\'s scroll listener and the updates it flushes, per scroll event; "floor": a plain');
  console.log('   box of 400 static rows laid over the wizard\'s scroller on step 1, scrolled alike');
  const line = (name, v, extra = '') =>
    console.log(`   ${name.padEnd(34)} p50 ${ms(p50(v)).padStart(7)}  p95 ${ms(p95(v)).padStart(7)}  max ${ms(Math.max(...v)).padStart(7)}  n ${String(v.length).padStart(3)}${extra}`);
  if (d.opens.length) {
    line('opened (drawn)', d.opens.map((x) => x.drawn));
    line('opened (first frame)', d.opens.map((x) => x.first));
    line('opened (handled)', d.opens.map((x) => x.handled));
    console.log(`     (setPendingMerge + navStore.go, closed by Cancel between; ${d.opens[0].rows} rows with data-key drawn)`);
    const slowest = d.opens.reduce((a, b) => (b.drawn > a.drawn ? b : a));
    console.log(`     the slowest open: last change inside the wizard at ${slowest.lastChange} ms`
      + `${slowest.late.length ? ` (after its first frame: ${slowest.late.join('; ')})` : ', none after its first frame'}; `
      + `longest wait between two frames ${slowest.stall[0]} ms, from ${slowest.stall[1]} ms`);
    console.log(`     each open, in turn: ${d.opens.map((x) => `drawn ${Math.round(x.drawn)} ms, longest wait ${x.stall[0]} ms from ${x.stall[1]} ms`
).join('; ')}`);
  }
  if (d.steps.length) {
    line('Back / Next (drawn)', d.steps.map((x) => x.drawn));
    line('Back / Next (first frame)', d.steps.map((x) => x.first));
    line('Back / Next (frame)', d.steps.map((x) => x.render));
  }
  if (d.toggles.length) {
    line('toggle a row or choice (drawn)', d.toggles.map((x) => x.drawn));
    line('toggle (handled)', d.toggles.map((x) => x.handled));
    line('toggle (frame)', d.toggles.map((x) => x.render));
  }
  if (d.idle) {
    line('idle on step 1: frame interval', d.idle.intervals);
    line('idle on step 1: drawing', d.idle.render);
  }
  for (const sc of d.scroll) {
    line(`scrolling step ${sc.step}: frame interval`, sc.intervals);
    line(`scrolling step ${sc.step}: drawing`, sc.render, `  (${sc.height} px of ${sc.view}; at most ${sc.rowsMax} rows drawn)`);
    line(`scrolling step ${sc.step}: scroll work`, sc.work);
  }
  if (d.floor) {
    line('floor: a plain box scrolled, interval', d.floor.intervals);
    line('floor: drawing', d.floor.render, `  (${d.floor.height} px of ${d.floor.view})`);
  }
  const inputs = [...d.opens, ...d.steps, ...d.toggles].map((x) => x.drawn);
  const frames = d.scroll.flatMap((x) => x.render);
  const intervals = d.scroll.flatMap((x) => x.intervals);
  const pi = p95(inputs);
  const pf = p95(frames);
  console.log(`   p95 input to drawn (open, steps, toggles) ${ms(pi)} ms: goal within ${GOAL_FRAME_MS} ms ${met(pi, GOAL_FRAME_MS)}`);
  console.log(`   p95 scrolling frame drawing ${ms(pf)} ms: goal within ${GOAL_FRAME_MS} ms ${met(pf, GOAL_FRAME_MS)}`
    + `  (frame interval p95 ${ms(p95(intervals))} ms, p50 ${ms(p50(intervals))} ms)`);
}

bench(async () => {
  const o = options('merge', OPTIONS);
  report(o, await run(o));
});
