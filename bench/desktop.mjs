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
//
// Its parts, a concern each, are in desktop_parts/: frame (the page's hooks and
// waits), vault, inputs, scroll, memory, pure (the bundled steps) and print.
import { options, p50, run as bench } from './lib/report.mjs';
import { realisticNotes, realisticVault } from './realistic_entries.mjs';
import { createLocalVault } from '../tests/e2e/flows.mjs';
import { closeSession } from './lib/page.mjs';
import { launch, makeHome } from '../tests/e2e/wd.mjs';
import { exists, HEIGHT, install, SEL, WIDTH } from './desktop_parts/frame.mjs';
import { ALL, chooseView, filterRun, pinRun, viewRun } from './desktop_parts/inputs.mjs';
import { memoryNow, processTree, stage } from './desktop_parts/memory.mjs';
import { report, sideBySide } from './desktop_parts/print.mjs';
import { pureBundle, pureSteps } from './desktop_parts/pure.mjs';
import { scrollRun } from './desktop_parts/scroll.mjs';
import { addCategories, fill } from './desktop_parts/vault.mjs';

const PASSWORD = 'Zq8!vR2#pL5@xW-bench';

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
