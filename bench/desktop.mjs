// The desktop frame at 1200 x 800 with a vault of 10,000 realistic entries,
// 1,000 notes and 20 categories, all put in through the page's store, in one
// program run:
//   1. input -> the list column updated and drawn: a view chosen in the
//      sidebar, a character typed into the column's filter, Pin pressed in the
//      entry's detail pane; p95 against a frame (16 ms; two, 33 ms, for a
//      view switch at 10,000) and against the same steps in the same run
//      with 100 entries (and 10 notes), where the goal is a frame too; beside
//      each, its floor in the same page: a character typed into a bare input,
//      a bare button clicked (put in over the frame for those turns only);
//   2. 3 s of scrolling the entry column, a step every frame, against 3 s of
//      idle frames just before: frames per second and the interval ratio
//      (at both sizes, with a plain box of rows scrolled alike as a floor);
//   3. the resident memory of the program's process tree (the program, its
//      web and network processes) with the 10,000 entries against the same
//      tree holding the empty vault it started with (and at 100 entries, and
//      right after filling).
// "Drawn" is the end of the first frame painted after the step's last change
// inside the list column (a timer queued from that frame's animation
// callback; the step ends once the frame has been quiet for QUIET_MS); the
// next frame after the input and the frame after the last change anywhere in
// the frame are printed beside it. Run through bench/desktop, which provides
// the X server and the session bus. Prints numbers only; nothing is asserted.
// With --profile, each process's memory is also taken after every stage and
// split by kind of mapping (bench/lib/smaps.mjs); the stages' quiet seconds
// give the engine time to collect, so the figures of such a run come out lower.
//
//   node bench/desktop.mjs --real PATH [-n RUNS] [--entries N] [--small N] [--notes N] [--rounds N] [--scroll-ms MS]
//     [--before-ui DIR: the pure steps bundled from another tree's page folder too, run beside ours] [--profile]
import { readdirSync, readFileSync } from 'node:fs';
import { arm, disarm, installProbe, settle as settleProbe } from './lib/probe.mjs';
import { busy, mean, ms, options, p50, p95, report as head, run as bench, verdict, x2 } from './lib/report.mjs';
import { realisticNotes, realisticVault } from './realistic_entries.mjs';
import { createLocalVault } from '../tests/e2e/flows.mjs';
import { closeSession, pageBundle } from './lib/page.mjs';
import { launch, makeHome, sleep, waitFor } from '../tests/e2e/wd.mjs';
import { formatBig, formatKinds, smapsByKind } from './lib/smaps.mjs';

// Input -> drawn, p95, at the small and the big vault: a frame, and two for a
// view switch at the big one.
const GOAL_INPUT_MS = { views: [16, 33], filter: [16, 16], pin: [16, 16] };
const GOAL_FPS = 57;
const GOAL_SCROLL_RATIO = 1.1;
// The process tree's RSS against the same tree holding the empty vault.
const GOAL_RSS_SMALL = 1.1;
const GOAL_RSS_BIG = 1.3;
const WIDTH = 1200;
const HEIGHT = 800;
const CATEGORIES = 20;
const QUIET_MS = 150; // a step is over once the frame stayed unchanged this long
const WAIT_MS = 25_000; // inside the driver's 30 s limit for one script
const PASSWORD = 'Zq8!vR2#pL5@xW-bench';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The frame's stable hooks: its global classes.
const SEL = {
  shell: '.desktop-shell',
  unlocked: '.desktop-shell, .screen.home',
  sideItem: '.ds-side-item',
  list: '.ds-list-col',
  row: '.ds-list-col .ds-row',
  search: '.ds-list-col .ds-mini-search input, .ds-list-col input[type="search"], .ds-list-col input',
  scroller: '.ds-list-col .ds-list-scroll',
  detailBar: '.ds-detail-col .ds-detail-bar',
  auditCount: '.ds-side-item[data-view="audit"] .count',
  bareInput: '#desktop-bench-bare-input',
  bareButton: '#desktop-bench-bare-button',
};

// Sidebar views in the order they are chosen, each found by its view name
// (data-view) or else by its label (English texts, the categories' own
// labels); each round runs through them once.
const VIEWS = (cats) => [
  ['all', 'All entries'], ['fav', 'Pinned'], ['weak', 'Needs review'], ['recent', 'Recent'],
  [`category:${cats[0].id}`, cats[0].label], [`category:${cats[4].id}`, cats[4].label],
  ['category:none', 'Uncategorized'], ['notes:all', 'All notes'],
];
const ALL = ['all', 'All entries'];
// Queries typed one character at a time into the column's filter (name, user
// name, address; untrimmed): names, a user, an address, one that finds nothing.
const QUERIES = ['github', 'bank', 'maria', 'amazon.co', 'zzqx'];
const PINS = 5; // rows pinned and unpinned again
const EXTRA_CATEGORIES = ['Finance', 'Shopping', 'Social', 'Work', 'Dev', 'Travel', 'Home', 'Games', 'Health', 'Family',
  'Utilities', 'Cloud', 'Banking', 'School', 'Streaming', 'Crypto', 'Government', 'Telecom', 'Insurance', 'Hobbies'];
const CAT_COLORS = ['cat-red', 'cat-orange', 'cat-amber', 'cat-lime', 'cat-green', 'cat-teal', 'cat-cyan', 'cat-blue',
  'cat-indigo', 'cat-violet', 'cat-pink', 'cat-slate'];

// ---- options -------------------------------------------------------------------

function desktopOptions() {
  const o = options('desktop', {
    '-n --runs': ['runs', 1], '--entries': ['entries', 10_000], '--small': ['small', 100], '--notes': ['notes', 1_000],
    '--rounds': ['rounds', 3], '--scroll-ms': ['scrollMs', 3_000], '--scroll-step': ['step', 40],
    '--before-ui': ['beforeUi', null, String], '--before': ['before', null, String],
    '--inputs-only': ['inputsOnly', false], '--profile': ['profile', false],
  }, { paths: ['beforeUi', 'before'] });
  // The small vault keeps the big one's share of notes.
  o.smallNotes = Math.round((o.notes * o.small) / Math.max(1, o.entries));
  return o;
}

// ---- figures -------------------------------------------------------------------

const mb = (kb) => (Number.isFinite(kb) ? `${(kb / 1024).toFixed(1)} MB` : '-');
const within = (x, goal) => verdict(x, goal);
const atLeast = (x, goal) => verdict(x, goal, { atLeast: true });

// ---- in the page ------------------------------------------------------------------

// Installed once per window: the frame probe on the list column, quiet once
// the whole frame has been still for QUIET_MS. After a measured input's task
// the style and layout it left to do are forced (the frame would do the same
// work a little later) and the nodes it changed in the column counted; each
// record notes the column's rows and elements.
const install = async (s) => {
  await installProbe(s, { scope: SEL.list, quiet: QUIET_MS });
  await s.execute(`
    const b = window.__benchProbe;
    b.onHandled = (rec) => {
      void document.body.offsetHeight;
      rec.layout = performance.now() - rec.handled;
      rec.nodes = b.count.added + b.count.removed;
      rec.elements = b.count.built + b.count.dropped;
    };
    // The column's size once the step is over, beside (not over) what was built and dropped.
    b.finish = (rec) => {
      const col = document.querySelector(arguments[0]);
      rec.rows = col ? col.querySelectorAll('.ds-row').length : 0;
      rec.columnElements = col ? col.querySelectorAll('*').length : 0;
    };
    // A finished record wakes whoever waits for one.
    b.wake = null;
    b.done.push = function (rec) {
      const n = Array.prototype.push.call(this, rec);
      b.wake?.();
      return n;
    };`, SEL.list);
};
const exists = (s, css) => s.execute('return document.querySelector(arguments[0]) !== null', css);
const shown = (s, css, what = css, timeout = 30_000) => waitFor(() => exists(s, css), { what, timeout, interval: 20 });

// Every waiting step waits inside the page, one driver command each: each
// command leaves a few kB in the web process for good (about 6 MB a thousand
// here), so polling over the driver would put the bench's own cost into the
// memory figures.
const timedOut = (what) => new Error(`timed out waiting for ${what}`);

// The next finished record of the frame probe.
async function takeOne(s, what) {
  const rec = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const b = window.__benchProbe;
     const limit = setTimeout(() => { b.wake = null; done(null); }, arguments[0]);
     const check = () => {
       if (b.done.length === 0) return;
       clearTimeout(limit);
       b.wake = null;
       done(b.done.shift());
     };
     b.wake = check;
     check();`,
    WAIT_MS,
  );
  if (rec === null) throw timedOut(what);
  return rec;
}

// Until a script (run in the page with the arguments given) answers true, checked every 20 ms there.
async function until(s, body, what, ...args) {
  const ok = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = [...arguments].slice(0, -1);
     const test = function () { ${body} };
     const end = performance.now() + ${WAIT_MS};
     const tick = () => {
       if (test.apply(null, args)) done(true);
       else if (performance.now() > end) done(false);
       else setTimeout(tick, 20);
     };
     tick();`,
    ...args,
  );
  if (!ok) throw timedOut(what);
}

// Until the store has nothing unsaved and no save in flight.
const saved = (s) =>
  until(s, 'const v = window.__KELVO_STORES__.vaultStore; return !v.hasUnsavedChanges && !v.saveInFlight;', 'the save to end');

const settle = (s, quiet = QUIET_MS) => settleProbe(s, quiet);

// An element a script finds, as a WebDriver element id (null when none).
async function element(s, script, ...args) {
  const ref = await s.execute(script, ...args);
  return ref ? ref[ELEMENT] : null;
}

// A click measured from its event to the list column drawn.
async function clickMeasured(s, el, css, tag) {
  await arm(s, 'click', css, tag);
  await s.click(el);
  return takeOne(s, `the frame after ${tag}`);
}

// The floor of an input: a plain input and a plain button in the same page,
// outside the list column (each timed to the next frame), put in over the
// frame only while they are measured, so the frame's own steps never draw
// them. The button's click changes its own text.
const BARE = `
  if (document.getElementById('desktop-bench-bare')) return true;
  const box = document.createElement('div');
  box.id = 'desktop-bench-bare';
  box.style.cssText = 'position:fixed;left:8px;bottom:8px;z-index:2147483647;display:flex;gap:4px;background:#fff;';
  const input = document.createElement('input');
  input.id = 'desktop-bench-bare-input';
  input.autocomplete = 'off';
  input.spellcheck = false;
  input.style.cssText = 'width:160px;font:13px sans-serif;';
  const button = document.createElement('button');
  button.id = 'desktop-bench-bare-button';
  button.type = 'button';
  button.textContent = '0';
  button.style.cssText = 'font:13px sans-serif;min-width:40px;';
  button.addEventListener('click', () => { button.textContent = String(Number(button.textContent) + 1); });
  box.append(input, button);
  document.body.append(box);
  return true;`;

// `turn` with the bare input and button in the page, then without them again.
async function withBare(s, turn) {
  await s.execute(BARE);
  await settle(s);
  try {
    await turn();
  } finally {
    await s.execute("document.getElementById('desktop-bench-bare')?.remove();");
    await settle(s);
  }
}

const bareKeys = (s, text, out) =>
  withBare(s, async () => {
    const el = await s.find(SEL.bareInput);
    await arm(s, 'key', SEL.bareInput, 'bare key');
    for (const ch of text) {
      await s.type(el, ch);
      out.push(await takeOne(s, 'the frame after a bare keystroke'));
    }
    await disarm(s);
  });

const bareClicks = (s, n, out) =>
  withBare(s, async () => {
    const el = await s.find(SEL.bareButton);
    for (let i = 0; i < n; i++) {
      out.push(await clickMeasured(s, el, SEL.bareButton, 'bare click'));
      await settle(s);
    }
  });

// ---- the process tree's memory ---------------------------------------------------

function processTree(root) {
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
async function memoryNow(s) {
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
async function stage(s, o, out, name) {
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

// ---- setup -----------------------------------------------------------------------

// Categories up to CATEGORIES, through the store; answers the vault's list.
async function addCategories(s) {
  const cats = await s.execute(
    `const v = window.__KELVO_STORES__.vaultStore;
     const [names, colors, want] = arguments;
     for (let i = 0; v.settings.categories.length < want; i++) {
       const label = names.find((n) => !v.settings.categories.some((c) => c.label === n)) ?? 'Category ' + i;
       v.createCategory(label, colors[i % colors.length]);
     }
     return v.settings.categories.map((c) => ({ id: c.id, label: c.label, color: c.color }));`,
    EXTRA_CATEGORIES,
    CAT_COLORS,
    CATEGORIES,
  );
  await saved(s);
  return cats;
}

// Every entry and note replaced through the store (one save), then quiet.
async function fill(s, entries, notes, { scored = false } = {}) {
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const v = window.__KELVO_STORES__.vaultStore;
     const t0 = performance.now();
     v.replaceAllEntriesAndNotes(arguments[0], arguments[1]).then(
       () => done({ ok: true, dt: performance.now() - t0, entries: v.entries.length, notes: v.notes.length }),
       (e) => done({ ok: false, error: String(e?.message ?? e) }));`,
    entries,
    notes,
  );
  if (!r.ok) throw new Error(`filling the vault through the store failed: ${r.error}`);
  if (r.entries !== entries.length || r.notes !== notes.length) {
    throw new Error(`the store holds ${r.entries} entries and ${r.notes} notes, not ${entries.length} and ${notes.length}`);
  }
  await saved(s);
  // The strength estimates of a first pass run in slices between tasks, and
  // the audit figures follow them: the steps wait for the sidebar's audit
  // count, so they are not timed against those slices (the big vault's take
  // seconds; a small one may have no issue to count).
  const end = Date.now() + 120_000;
  while (scored && !(await exists(s, SEL.auditCount))) {
    if (Date.now() > end) throw timedOut('the audit count');
    await until(s, 'return document.querySelector(arguments[0]) !== null;', 'the audit count', SEL.auditCount).catch(() => {});
  }
  await settle(s, 500);
  return r.dt;
}

// The frame's and the column's pure steps bundled from the page's own sources
// and run in the page's engine on the store's contents: what of an input's
// task they take. Null when the bundler is missing.
const pureBundle = (ui) =>
  pageBundle('__desktopPure', {
    'desktop/frame': ['entriesOfView', 'entryCounts', 'noteCounts', 'notesOfView', 'prepareFrameTexts', 'recentIds'],
    'lib/model/entrySearch': ['filterEntries', 'groupEntries', 'prepareSearchTexts'],
    'lib/model/noteGroups': ['groupNotes'],
    'lib/model/listMemo': ['noteReplaced'],
    'lib/ui/flattenGroups': ['flattenGroups'],
    'lib/ui/windowing': ['layoutGroups', 'visibleWindow'],
  }, ui);

// Each step the mean of several calls (the page's clock counts whole
// milliseconds). The steps keep their results per list, so each call gets a
// list of its own: a copy (the same records) for a list the column has not
// shown yet, or a copy with one record replaced for a pin, noted as the
// store notes it.
async function pureSteps(s, bundle) {
  return s.execute(
    `${bundle}
     const P = globalThis.__desktopPure;
     delete globalThis.__desktopPure;
     const v = window.__KELVO_STORES__.vaultStore;
     const entries = v.entries;
     const reps = 10;
     // The script is evaluated afresh for each call of pureSteps, so its code
     // starts cold: three inputs first warm it up, untimed, in the same order.
     const warm = 3;
     const time = (make, f) => {
       const inputs = Array.from({ length: warm + reps }, make);
       for (const x of inputs.slice(0, warm)) f(x);
       const t0 = performance.now();
       for (const x of inputs.slice(warm)) f(x);
       return (performance.now() - t0) / reps;
     };
     const copy = () => entries.slice();
     // A list the column has not shown, its search texts made as the frame makes them between
     // frames. A list filtered just before (an empty one) keeps the last input's result from
     // being carried over to it.
     const fresh = () => P.entriesOfView([], 'fav', '');
     const freshList = () => P.filterEntries([], { view: 'fav', category: null, query: '' });
     const prepared = () => {
       const l = entries.slice();
       P.prepareFrameTexts(l, { schedule: (run) => run(), sliceMs: 1e9 });
       return l;
     };
     // The same for the full-screen list's search.
     const listPrepared = () => {
       const l = entries.slice();
       P.prepareSearchTexts(l, { schedule: (run) => run(), sliceMs: 1e9 });
       return l;
     };
     // The view shown, then pins one after another (as above), each list filtered in turn.
     const pinnedAfter = (view) => {
       chained = entries.slice();
       P.entriesOfView(chained, view, '');
       return pinned;
     };
     let flips = 0;
     // Pins one after another, each list made from the last as the store makes
     // it, noting the place it replaced.
     let chained = entries;
     const pinned = () => {
       const list = chained.slice();
       const i = 1 + (flips++ % 50);
       list[i] = { ...list[i], fav: !list[i].fav, used: Date.now() };
       P.noteReplaced(chained, list, [i]);
       return (chained = list);
     };
     const column = (list) => {
       const g = P.groupEntries(list);
       P.flattenGroups(g, (x) => x.entries);
       P.visibleWindow(P.layoutGroups(g.map((x) => ({ key: x.key, count: x.entries.length })), 32, 58), 0, 560, 200);
     };
     // Primes the kept results a pin starts from.
     P.entryCounts(entries);
     column(entries);
     return {
       pinnedFav: time(pinnedAfter('fav'), (l) => P.entriesOfView(l, 'fav', '')),
       pinnedCategory: time(pinnedAfter('category:none'), (l) => P.entriesOfView(l, 'category:none', '')),
       recentIds: time(copy, (l) => P.recentIds(l)),
       countsFresh: time(copy, (l) => P.entryCounts(l.slice())),
       noteCounts: time(() => v.notes.slice(), (l) => P.noteCounts(l)),
       viewWeak: time(copy, (l) => (fresh(), P.entriesOfView(l, 'weak', ''))),
       viewQuery: time(prepared, (l) => (fresh(), P.entriesOfView(l, 'all', 'b'))),
       viewNarrowed: time(() => {
         const l = prepared();
         P.entriesOfView(l, 'all', 'b');
         return l;
       }, (l) => P.entriesOfView(l, 'all', 'ba')),
       listQuery: time(listPrepared, (l) => (freshList(), P.groupEntries(P.filterEntries(l, { view: 'all', category: null, query: 'b' })))),
       groupAll: time(copy, (l) => P.groupEntries(l.slice())),
       columnAll: time(copy, (l) => column(l.slice())),
       notesAll: time(() => v.notes.slice(), (l) => P.groupNotes(P.notesOfView(l, 'notes:all', ''))),
       pin: time((chained = entries, pinned), (l) => {
         P.entryCounts(l);
         column(P.entriesOfView(l, 'all', ''));
       }),
       passwords: time(copy, (l) => l.map((e) => e.password ?? '')),
     };`,
  );
}

// ---- the steps ---------------------------------------------------------------------

const SIDE_ITEM = `
  const [view, label] = arguments;
  const items = [...document.querySelectorAll('.ds-side-item')];
  const byView = items.find((item) => item.dataset.view === view);
  if (byView) return byView;
  for (const item of document.querySelectorAll('.ds-side-item')) {
    const copy = item.cloneNode(true);
    for (const c of copy.querySelectorAll('.count')) c.remove();
    if (copy.textContent.replace(/\\s+/g, ' ').trim() === label) return item;
  }
  return null;`;

async function chooseView(s, [view, label], tag, out) {
  const el = await element(s, SIDE_ITEM, view, label);
  if (!el) {
    out.missing.add(`the sidebar item "${label}" (${SEL.sideItem}[data-view="${view}"])`);
    return null;
  }
  if (!tag) {
    await s.click(el);
    await settle(s);
    return null;
  }
  return clickMeasured(s, el, SEL.sideItem, tag);
}

async function clearFilter(s) {
  const el = await s.find(SEL.search);
  const len = await s.execute('return document.querySelector(arguments[0]).value.length;', SEL.search);
  if (len > 0) await s.type(el, '\uE003'.repeat(len));
  await settle(s);
}

async function viewRun(s, cats, o, out) {
  const views = VIEWS(cats);
  for (let round = 0; round < o.rounds; round++) {
    for (const v of [...views.slice(1), views[0]]) {
      const r = await chooseView(s, v, v[0].startsWith('category:') && v[0] !== 'category:none' ? `category (${v[1]})` : v[0], out);
      if (r) out.views.push(r);
      await settle(s);
    }
    await bareClicks(s, views.length, out.floor.views);
  }
}

async function filterRun(s, out) {
  if (!(await exists(s, SEL.search))) {
    out.missing.add(`the column's filter (${SEL.search})`);
    return;
  }
  const el = await s.find(SEL.search);
  for (const q of QUERIES) {
    await clearFilter(s);
    await arm(s, 'key', SEL.search, 'filter');
    for (const ch of q) {
      await s.type(el, ch);
      out.filter.push(await takeOne(s, 'the filtered column'));
    }
    await disarm(s);
    out.found.push([q, await s.execute("return document.querySelector('.ds-list-col .ds-list-sub')?.textContent?.trim() ?? null;")]);
    await bareKeys(s, q, out.floor.filter);
  }
  await clearFilter(s);
}

const PIN_BUTTON = `
  const bar = document.querySelector(arguments[0]);
  if (!bar) return null;
  const buttons = [...bar.querySelectorAll('button')];
  return bar.querySelector('.pin-btn') ?? buttons.find((b) => ['Pin', 'Pinned'].includes(b.textContent.replace(/\\s+/g, ' ').trim()))
    ?? bar.querySelector('.ds-actions button') ?? null;`;

async function pinRun(s, out) {
  for (let i = 0; i < PINS; i++) {
    const row = await element(s, "return document.querySelectorAll('.ds-list-col .ds-row')[arguments[0]] ?? null;", i + 1);
    if (!row) {
      out.missing.add(`a row of the entry column (${SEL.row})`);
      return;
    }
    await s.click(row);
    try {
      await until(s, `return (function () { ${PIN_BUTTON} }).apply(null, arguments) !== null;`, 'the Pin button', SEL.detailBar);
    } catch {
      out.missing.add(`the detail pane's Pin button (${SEL.detailBar} button)`);
      return;
    }
    await settle(s);
    for (let k = 0; k < 2; k++) {
      const pin = await element(s, PIN_BUTTON, SEL.detailBar);
      out.pin.push(await clickMeasured(s, pin, `${SEL.detailBar} button`, k === 0 ? 'pin' : 'unpin'));
      await saved(s);
      await settle(s);
    }
    await bareClicks(s, 2, out.floor.pin);
  }
}

// Frame intervals in the page: `ms` of frames with nothing to do, then `ms`
// with the column scrolled by `step` px every frame (turning at the ends).
async function scrollRun(s, o, out) {
  if (!(await exists(s, SEL.scroller))) {
    out.missing.add(`the entry column's scroller (${SEL.scroller})`);
    return;
  }
  const r = await s.executeAsync(
    `const [css, dur, step] = arguments;
     const done = arguments[arguments.length - 1];
     let sc = document.querySelector(css);
     sc.scrollTop = 0;
     // The column's own scroll work: from the event's capture on the document
     // to a listener on the scroller added after the column's (its updates
     // are flushed in between).
     let caught = null;
     const work = [];
     const onCapture = () => { caught = performance.now(); };
     const onAfter = () => { if (caught !== null) work.push(performance.now() - caught); caught = null; };
     document.addEventListener('scroll', onCapture, { capture: true });
     sc.addEventListener('scroll', onAfter);
     const loop = (move, then) => {
       const times = [];
       const render = [];
       let dir = 1;
       let moved = 0;
       let rowsMax = 0;
       // Frames that found the scroller's document changed since the one before
       // (rows drawn or dropped, spacers resized): the others only move pixels.
       let mutated = 0;
       let changed = 0;
       const watch = new MutationObserver((records) => { mutated += records.length; });
       watch.observe(sc, { subtree: true, childList: true, attributes: true, characterData: true });
       const frame = (t) => {
         times.push(t);
         if (mutated > 0) changed++;
         mutated = 0;
         const start = performance.now();
         // Runs once this frame is drawn.
         setTimeout(() => render.push(performance.now() - start), 0);
         if (move) {
           const before = sc.scrollTop;
           if (before + step >= sc.scrollHeight - sc.clientHeight) dir = -1;
           else if (before - step <= 0) dir = 1;
           sc.scrollTop = before + dir * step;
           moved += Math.abs(sc.scrollTop - before);
           if (times.length % 10 === 0) rowsMax = Math.max(rowsMax, sc.querySelectorAll('.ds-row').length);
         }
         if (t - times[0] < dur) requestAnimationFrame(frame);
         else setTimeout(() => { watch.disconnect(); then({ intervals: times.slice(1).map((x, i) => x - times[i]), render, moved, rowsMax, changed }); }, 0);
       };
       requestAnimationFrame(frame);
     };
     // The floor: a plain scrolling box of static rows laid over the column
     // inside it (not fixed, which would give it a layer of its own), the
     // same size, scrolled the same way.
     const bare = () => {
       const col = sc.closest('.ds-list-col') ?? sc.parentElement;
       const r = sc.getBoundingClientRect();
       const c = col.getBoundingClientRect();
       const was = col.style.position;
       col.style.position = 'relative';
       const box = document.createElement('div');
       box.id = 'desktop-bench-bare';
       box.style.cssText = 'position:absolute;z-index:100;overflow-y:auto;background:#fff;font:13.5px sans-serif;'
         + 'left:' + (r.left - c.left) + 'px;top:' + (r.top - c.top) + 'px;width:' + r.width + 'px;height:' + r.height + 'px;';
       const rows = [];
       for (let i = 0; i < 400; i++) rows.push('<div style="height:58px;padding:9px 20px;box-sizing:border-box">Row ' + i + '<br><small>user' + i + '@example.com</small></div>');
       box.innerHTML = rows.join('');
       col.append(box);
       box.restore = () => { box.remove(); col.style.position = was; };
       return box;
     };
     const column = sc;
     loop(false, (idle) => { work.length = 0; loop(true, (scroll) => {
       document.removeEventListener('scroll', onCapture, { capture: true });
       sc.removeEventListener('scroll', onAfter);
       const result = { idle, scroll: { ...scroll, work: [...work] }, height: column.scrollHeight, view: column.clientHeight };
       const box = bare();
       sc = box;
       requestAnimationFrame(() => loop(true, (floor) => {
         box.restore();
         done({ ...result, bare: floor });
       }));
     }); });`,
    SEL.scroller,
    o.scrollMs,
    o.step,
  );
  out.scroll.push(r);
}

// All measured steps at the vault's current size.
async function steps(s, cats, o, out, run, n) {
  const have = async (css, what) => (await exists(s, css)) || (out.missing.add(`${what} (${css})`), false);
  if (!(await have(SEL.shell, 'the desktop frame')) || !(await have(SEL.sideItem, 'the sidebar'))) return;
  await chooseView(s, ALL, null, out);
  await viewRun(s, cats, o, out);
  await chooseView(s, ALL, null, out);
  await stage(s, o, run, `${n}: views`);
  await filterRun(s, out);
  await stage(s, o, run, `${n}: filter`);
  await pinRun(s, out);
  await stage(s, o, run, `${n}: pins`);
  await chooseView(s, ALL, null, out);
  if (!o.inputsOnly) await scrollRun(s, o, out);
  await stage(s, o, run, `${n}: scroll`);
  out.nodes = await s.execute(
    `const col = document.querySelector('.ds-list-col');
     return col && { elements: col.querySelectorAll('*').length, rows: col.querySelectorAll('.ds-row').length,
       letters: col.querySelectorAll('.ds-letter').length, page: document.querySelectorAll('*').length };`,
  );
}

// ---- one run: a fresh program and vault ----------------------------------------------

async function run(o, binary = o.real) {
  const home = makeHome('kelvo-desktop-');
  const s = await launch({ env: home.env, binary });
  // Driver commands sent, for the memory figures (each leaves a few kB in the web process).
  const send = s.cmd.bind(s);
  let commands = 0;
  s.cmd = (...a) => {
    commands++;
    return send(...a);
  };
  const out = { small: blank(), big: blank(), missing: new Set(), fill: {}, commands: {}, stages: [] };
  out.small.missing = out.big.missing = out.missing;
  try {
    await s.cmd('POST', '/window/rect', { width: WIDTH, height: HEIGHT });
    await createLocalVault(s, PASSWORD);
    await install(s);
    out.window = await s.execute('return { w: innerWidth, h: innerHeight, shell: document.querySelector(".desktop-shell") !== null };');
    out.pids = processTree(s.appPid).length;
    // The empty vault once its views have been shown, as they are later.
    if (await exists(s, SEL.sideItem)) {
      for (const v of [['fav', 'Pinned'], ['notes:all', 'All notes'], ALL]) await chooseView(s, v, null, { missing: new Set() });
    }
    await stage(s, o, out, 'empty');
    if (!o.inputsOnly) out.memEmpty = await memoryNow(s);
    out.commands.empty = commands;

    const cats = await addCategories(s);
    const small = realisticVault(o.small, { categories: cats });
    await stage(s, o, out, 'categories');
    if (o.profile) {
      // The strength estimator and its word lists alone: already in place when the
      // master password's meter estimated it, in which case this stage adds nothing.
      await s.executeAsync('const done = arguments[arguments.length - 1]; window.__KELVO_AUDIT__.strengthReady().then(done, () => done(false));');
      await stage(s, o, out, 'estimator loaded');
    }
    out.fill.small = await fill(s, small.entries, realisticNotes(o.smallNotes, { categories: cats }));
    await stage(s, o, out, `${o.small}: filled`);
    await steps(s, cats, o, out.small, out, o.small);
    if (!o.inputsOnly) out.memSmall = await memoryNow(s);
    out.commands.small = commands;

    const big = realisticVault(o.entries, { categories: cats });
    const bigNotes = realisticNotes(o.notes, { categories: cats });
    out.payload = JSON.stringify({ entries: big.entries, notes: bigNotes }).length;
    out.fill.big = await fill(s, big.entries, bigNotes, { scored: true });
    if (!o.inputsOnly) out.memFilled = await memoryNow(s);
    await stage(s, o, out, `${o.entries}: filled`);
    await steps(s, cats, o, out.big, out, o.entries);
    if (!o.inputsOnly) out.memBig = await memoryNow(s);
    out.commands.big = commands;
    // Last: what the bundle leaves in the page is not counted.
    if (o.bundle && !o.inputsOnly && (await exists(s, SEL.shell))) {
      // With an older tree's steps beside, the two take turns, six times each; each step's median of the turns.
      const turns = o.beforeBundle ? Array.from({ length: 12 }, (_, i) => (i % 2 === 0 ? o.bundle : o.beforeBundle)) : [o.bundle];
      const got = [];
      for (const b of turns) got.push(await pureSteps(s, b));
      const both = (of) => Object.fromEntries(Object.keys(of[0]).map((k) => [k, p50(of.map((x) => x[k]))]));
      out.big.pure = both(got.filter((_, i) => i % 2 === 0));
      if (o.beforeBundle) out.big.pureBefore = both(got.filter((_, i) => i % 2 === 1));
    }
  } finally {
    await closeSession(s, home);
  }
  return out;
}

function blank() {
  return { views: [], filter: [], pin: [], floor: { views: [], filter: [], pin: [] }, found: [], scroll: [], nodes: null, pure: null };
}

// ---- main -------------------------------------------------------------------------

bench(async () => {
  const o = desktopOptions();
  o.bundle = pureBundle();
  if (o.beforeUi) o.beforeBundle = pureBundle(o.beforeUi);
  const runs = [];
  const before = [];
  for (let i = 0; i < o.runs; i++) {
    if (o.before) before.push(await run(o, o.before));
    runs.push(await run(o));
  }
  report(o, runs);
  if (o.before) sideBySide(o, before, runs);
});

// With --before: the input figures of the older program's runs (taking turns
// with ours) beside ours.
function sideBySide(o, before, runs) {
  const drawn = (k) => k.drawn - (k.down ?? k.t0);
  const of = (rs, size, k, f = drawn) => rs.flatMap((r) => r[size][k]).map(f);
  const floorOf = (rs, size, k) => rs.flatMap((r) => r[size].floor[k]).map(drawn);
  console.log();
  console.log(`side by side: ${o.before} (before) and ${o.real} (now), taking turns, ${o.runs} run(s) each; p50 / p95 in ms`);
  for (const [name, k] of [['view switch', 'views'], ['filter keystroke', 'filter'], ['pin', 'pin']]) {
    for (const [size, n] of [['small', o.small], ['big', o.entries]]) {
      const pair = (f) => [before, runs].map((rs) => `${ms(p50(f(rs))).padStart(6)} / ${ms(p95(f(rs))).padStart(6)}`).join('  ->  ');
      console.log(`   ${`${name} at ${n}`.padEnd(28)} drawn ${pair((rs) => of(rs, size, k))}`
        + `   drawing frame ${pair((rs) => of(rs, size, k, (x) => x.render))}   floor ${pair((rs) => floorOf(rs, size, k))}`);
    }
  }
}

function report(o, runs) {
  const all = (size, k) => runs.flatMap((r) => r[size][k]);
  const comp = process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'off (WEBKIT_DISABLE_COMPOSITING_MODE=1)' : 'default';
  const w = runs[0].window;
  const lines = [
    `vault: ${o.entries} realistic entries, ${o.notes} notes, ${CATEGORIES} categories, put in through the store; beside it`,
    `the same steps in the same run with ${o.small} entries and ${o.smallNotes} notes`,
  ];
  if (busy()) lines.push('(more runnable tasks than CPUs: the times, and the idle frames, are those of a busy machine)');
  lines.push(`real: ${o.real} --automation (started by WebKitWebDriver); times in ms, measured in the page`);
  const missing = [...new Set(runs.flatMap((r) => [...r.missing]))];
  if (missing.length) lines.push(`NOT MEASURED, missing from the page: ${missing.join('; ')}`);
  const fills = runs.map((r) => `${ms(r.fill.small)} / ${ms(r.fill.big)}`).join(', ');
  lines.push(`filling through the store (replaceAllEntriesAndNotes and its save), small / big: ${fills} ms`);
  head(`desktop bench: ${o.runs} run(s) (a fresh program and vault each); window ${WIDTH} x ${HEIGHT} (page ${w.w} x ${w.h}); compositing ${comp}`, ...lines);

  const line = (name, v, extra = '') =>
    console.log(`   ${name.padEnd(40)} p50 ${ms(p50(v)).padStart(7)}  p95 ${ms(p95(v)).padStart(7)}  n ${String(v.filter(Number.isFinite).length).padStart(4)}${extra}`);
  const drawn = (k) => k.drawn - (k.down ?? k.t0);
  const floor = (size, k) => runs.flatMap((r) => r[size].floor[k]);
  const bare = { views: 'a bare button', filter: 'a bare input', pin: 'a bare button' };
  const inputs = [
    ['view switch (sidebar item)', 'views'],
    ['filter keystroke (column search)', 'filter'],
    ['pin (detail pane)', 'pin'],
  ];
  console.log('1. input -> the list column updated and drawn: from the click (capture) or keydown to the end of the first');
  console.log('   frame after the last change inside the list column; "next frame": the first frame after the input;');
  console.log('   "whole frame": the frame after the last change anywhere; "handled": the input task (a timer after it);');
  console.log('   "style + layout": forced right after that task; "nodes": added and removed inside the column by then,');
  console.log('   "elements": what those nodes held, each counted (a row built anew counts all its elements);');
  console.log('   "drawing frame": animation callback -> drawn of the frame after the last change (style, layout, paint);');
  console.log('   "floor": the same input on a bare input or button put in over the frame, timed to the next frame.');
  for (const [name, k] of inputs) {
    console.log(`   ${name}:`);
    if (all('big', k).length + all('small', k).length === 0) {
      console.log('     not measured');
      continue;
    }
    for (const [size, n] of [['small', o.small], ['big', o.entries]]) {
      const v = all(size, k);
      const start = (x) => x.down ?? x.t0;
      line(`  ${n} entries  drawn`, v.map(drawn));
      line(`  ${n} entries  next frame`, v.map((x) => x.first - start(x)));
      line(`  ${n} entries  whole frame drawn`, v.map((x) => x.drawnAll - start(x)));
      line(`  ${n} entries  handled`, v.map((x) => x.handled - x.t0));
      line(`  ${n} entries  then style + layout`, v.map((x) => x.layout));
      line(`  ${n} entries  nodes added + removed`, v.map((x) => x.nodes));
      line(`  ${n} entries  elements built + dropped`, v.map((x) => x.elements));
      line(`  ${n} entries  elements in the column`, v.map((x) => x.columnElements));
      line(`  ${n} entries  drawing frame`, v.map((x) => x.render));
      const unchanged = v.filter((x) => !x.changed).length;
      if (unchanged) console.log(`     (${unchanged} of ${v.length} left the list column unchanged: timed to the next frame)`);
      const f = floor(size, k);
      line(`  ${n} entries  floor: ${bare[k]} drawn`, f.map(drawn));
      line(`  ${n} entries  floor: handled`, f.map((x) => x.handled - x.t0));
      line(`  ${n} entries  floor: drawing frame`, f.map((x) => x.render));
    }
    const big = all('big', k).map(drawn);
    const small = all('small', k).map(drawn);
    const [goalSmall, goalBig] = GOAL_INPUT_MS[k];
    for (const [size, n, v, goal] of [['small', o.small, small, goalSmall], ['big', o.entries, big, goalBig]]) {
      const f = p95(floor(size, k).map(drawn));
      console.log(`     goal: p95 at ${n} ${ms(p95(v))} ms <= ${goal} ms: ${within(p95(v), goal)}  (${x2(p95(v) / goal)} the goal;`
        + ` floor p95 ${ms(f)} ms, ${x2(p95(v) / f)} the floor)`);
    }
    console.log(`     ratio ${o.entries}/${o.small} entries: p50 ${x2(p50(big) / p50(small))}  p95 ${x2(p95(big) / p95(small))}`);
    if (k === 'views') {
      const by = new Map();
      for (const x of all('big', k)) by.set(x.tag, [...(by.get(x.tag) ?? []), drawn(x)]);
      console.log(`     by view at ${o.entries} (p50/p95): ${[...by].map(([t, v]) => `${t} ${ms(p50(v))}/${ms(p95(v))}`).join(', ')}`);
    }
  }
  const found = runs[0].big.found;
  if (found.length) console.log(`   counters after each query: ${found.map(([q, c]) => `${q} -> ${JSON.stringify(c)}`).join('; ')}`);
  const pure = runs[0].big.pure;
  if (pure) {
    console.log(`   the frame's pure steps alone at ${o.entries} entries (bundled from ui/, run in the page, the mean of 10 calls):`);
    const names = {
      recentIds: 'recent ids (one pass)', countsFresh: 'entry counts of a new list', noteCounts: 'note counts',
      viewWeak: 'entries of the view "weak"', viewQuery: 'entries of "all" for "b"',
      viewNarrowed: 'entries of "all" for "ba", typed after "b"', listQuery: 'full-screen list: "b" filtered and grouped',
      pinnedFav: 'the view "fav" after a pin',
      pinnedCategory: 'the view "category:none" after a pin', groupAll: 'the column\'s letter groups ("all")',
      columnAll: 'groups + flat run + layout + rows in view', notesAll: 'the notes view\'s groups (every note)',
      pin: 'a pin: counts, view, groups, run, layout', passwords: 'the password list (strength memo)',
    };
    const before = runs[0].big.pureBefore;
    if (before) console.log(`     (beside it the same steps bundled from ${o.beforeUi}, the two taking turns six times, medians: before -> now)`);
    for (const [k, name] of Object.entries(names)) {
      const was = before ? `${ms(before[k]).padStart(7)} ms -> ` : '';
      const ratio = before ? `  (${x2(pure[k] / before[k])})` : '';
      console.log(`     ${name.padEnd(42)} ${was}${ms(pure[k]).padStart(7)} ms${ratio}`);
    }
  }
  for (const [size, n] of [['small', o.small], ['big', o.entries]]) {
    const nd = runs[0][size].nodes;
    if (nd) console.log(`   list column at ${n} entries: ${nd.elements} elements, ${nd.rows} rows, ${nd.letters} letter headers (page ${nd.page} elements)`);
  }
  console.log();

  if (o.inputsOnly) return;
  console.log(`2. ${o.scrollMs} ms scrolling the entry column (${o.step} px a frame, view "All entries") against ${o.scrollMs} ms`);
  console.log('   of idle frames just before; intervals between animation callbacks; "drawing": animation callback ->');
  console.log('   a timer queued from it (the frame drawn); "column\'s scroll work": its scroll listener and the updates');
  console.log('   it flushes, per scroll event; "floor": a plain box of 400 static rows laid over the column, scrolled alike');
  const fps = (v) => 1000 / mean(v);
  for (const [size, n] of [['small', o.small], ['big', o.entries]]) {
    const sc = all(size, 'scroll');
    console.log(`   ${n} entries:`);
    if (!sc.length) {
      console.log('     not measured');
      continue;
    }
    const idle = sc.flatMap((x) => x.idle.intervals);
    const scroll = sc.flatMap((x) => x.scroll.intervals);
    const base = p50(idle);
    const long = (v) => v.filter((x) => x > 1.5 * base).length;
    line('  idle frame interval', idle, `  mean ${ms(mean(idle))}  ${fps(idle).toFixed(1)} fps`);
    line('  idle drawing', sc.flatMap((x) => x.idle.render));
    line('  scrolling frame interval', scroll, `  mean ${ms(mean(scroll))}  ${fps(scroll).toFixed(1)} fps`);
    line('  scrolling drawing', sc.flatMap((x) => x.scroll.render));
    line("  column's scroll work", sc.flatMap((x) => x.scroll.work));
    const bare = sc.flatMap((x) => x.bare.intervals);
    line('  floor: a plain box of rows, interval', bare, `  mean ${ms(mean(bare))}  ${fps(bare).toFixed(1)} fps`);
    line('  floor: drawing', sc.flatMap((x) => x.bare.render));
    console.log(`     frames over 1.5x the idle median: idle ${long(idle)} of ${idle.length}, scrolling ${long(scroll)} of ${scroll.length}`);
    const sum = (k) => sc.reduce((a, x) => a + (x[k].changed ?? 0), 0);
    console.log(`     frames that found the scroller's document changed: scrolling ${sum('scroll')} of ${scroll.length}, floor ${sum('bare')} of ${bare.length}`);
    console.log(`     scrolled ${sc.map((x) => x.scroll.moved).join(', ')} px of ${sc.map((x) => x.height).join(', ')} (view ${sc[0].view} px); at most ${Math.max(...sc.map((x) => x.scroll.rowsMax))} rows in the document`);
    const ratio = mean(scroll) / mean(idle);
    console.log(`     goal: ${fps(scroll).toFixed(1)} fps >= ${GOAL_FPS}: ${atLeast(fps(scroll), GOAL_FPS)}`);
    console.log(`     goal: interval ratio scrolling/idle (mean) ${x2(ratio)} <= ${GOAL_SCROLL_RATIO}x: ${within(ratio, GOAL_SCROLL_RATIO)}  (p95 ${x2(p95(scroll) / p95(idle))})`);
    console.log(`     (for reference) column/floor (mean interval) ${x2(mean(scroll) / mean(bare))}; floor/idle ${x2(mean(bare) / mean(idle))}`);
  }
  console.log();

  console.log('3. resident memory of the process tree (the program and the processes under it), the median of 5 samples');
  console.log('   after three quiet seconds; PSS shares the pages the processes have in common');
  for (const r of runs) {
    const mem = (name, m) => console.log(`   ${name.padEnd(30)} RSS ${mb(m.rss).padStart(9)}  PSS ${mb(m.pss).padStart(9)}  (${m.names.join(', ')})`);
    mem('empty vault', r.memEmpty);
    mem(`${o.small} entries: after the steps`, r.memSmall);
    mem(`${o.entries} entries: just filled`, r.memFilled);
    mem(`${o.entries} entries: after the steps`, r.memBig);
    console.log(`   (the ${o.entries} entries and ${o.notes} notes are ${mb(r.payload / 1024)} of JSON)`);
    const c = r.commands;
    console.log(`   (driver commands sent: ${c.empty} up to the empty vault's figure, ${c.small - c.empty} more up to the ${o.small} entries', ${c.big - c.small} more up to the ${o.entries} entries')`);
    const small = r.memSmall.rss / r.memEmpty.rss;
    const big = r.memBig.rss / r.memEmpty.rss;
    console.log(`   goal: ${o.small} entries against empty, RSS ratio ${x2(small)} <= ${GOAL_RSS_SMALL}x: ${within(small, GOAL_RSS_SMALL)}  (PSS ratio ${x2(r.memSmall.pss / r.memEmpty.pss)})`);
    console.log(`   goal: ${o.entries} entries against empty, RSS ratio ${x2(big)} <= ${GOAL_RSS_BIG}x: ${within(big, GOAL_RSS_BIG)}  (PSS ratio ${x2(r.memBig.pss / r.memEmpty.pss)})`);
    console.log(`   (for reference) ${o.entries} against ${o.small} entries: RSS ${x2(r.memBig.rss / r.memSmall.rss)}; just filled against empty: ${x2(r.memFilled.rss / r.memEmpty.rss)}`);
    if (r.stages.length) {
      console.log('   profile: each process after each stage (one sample after three quiet seconds), RSS by kind of mapping, MB;');
      console.log('   then its largest mappings (RSS/size)');
      for (const st of r.stages) {
        console.log(`   ${st.name}:${st.gc ? `  last collection: ${st.gc.trim()}` : ''}`);
        for (const p of st.procs) {
          const rss = Object.values(p.kinds).reduce((a, v) => a + v.rss, 0);
          const anon = Object.values(p.kinds).reduce((a, v) => a + v.anon, 0);
          console.log(`     ${p.comm.padEnd(16)} RSS ${mb(rss)} (anonymous ${mb(anon)}): ${formatKinds(p)}`);
          console.log(`       ${formatBig(p)}`);
        }
      }
    }
  }
}
