// Working with a vault of 10,000 realistic entries in the real window, each
// step timed in the page and set beside its floor measured in the same run:
//   1. a character typed into the entry list's search -> the filtered list
//      drawn, next to a character typed into a bare <input> put into the
//      same page;
//   2. Edit pressed on an entry's detail screen -> the editor drawn;
//   3. a character typed into the editor (its name and notes fields), next to
//      the bare input again;
//   4. Save pressed in the editor -> the vault file replaced on disk, next to
//      the store's 250 ms wait plus vault_save of the same payload alone;
//   5. Unlock pressed -> the home screen drawn, next to vault_unlock alone
//      plus one frame.
// Where a step's time goes is printed with it: the search keystroke's task
// with its forced layouts and the list's pure steps run alone in the page;
// the unlock split at the store's own call, the mount and the first frame;
// the home screen opened from the list, with and without its pinned entries;
// the health figures once every password has its estimate.
// "Drawn" is the end of the first frame painted after the step's last DOM
// change (a timer queued from that frame's animation callback); the frame
// after the input event is printed beside it. Run through bench/entries,
// which provides the X server and the session bus. Prints numbers only;
// nothing is asserted.
//
//   node bench/entries.mjs --real PATH [-n RUNS] [--unlocks N] [--edits N] [--entries N]
import { readdirSync, statSync, watch } from 'node:fs';
import { join } from 'node:path';
import { ms, options, p50, p95, report as head, run as bench, verdict, x2 } from './lib/report.mjs';
import { fillRealisticVault } from './realistic_entries.mjs';
import { arm, bridgeUnlock, disarm, installProbe, settle as settleProbe, take } from './lib/probe.mjs';
import { createLocalVault, lockWithShortcut, typeInto, UNLOCKED } from '../tests/e2e/flows.mjs';
import { launch, makeHome, waitFor } from '../tests/e2e/wd.mjs';
import { pageBundle, tidy } from './lib/page.mjs';

const GOAL_KEY_MS = 16;
const GOAL_EDIT_MS = 100;
const GOAL_RATIO = 1.3;
const SAVE_WAIT_MS = 250; // the store's save debounce
const QUIET_MS = 150; // a step is over once the DOM stayed unchanged this long
const PASSWORD = 'Zq8!vR2#pL5@xW-bench';

// The screens' stable hooks: classes, roles and accessible names.
const SEL = {
  loginField: '#login-unlock',
  loginSubmit: '.screen.login button[type="submit"]',
  home: UNLOCKED,
  figures: '.screen.home section.health[aria-busy="false"]',
  homeTab: 'nav.tab-wrap .tabs > button.tab:nth-child(1)',
  listTab: 'nav.tab-wrap .tabs > button.tab:nth-child(2)',
  list: '.screen.entry-list',
  search: '.screen.entry-list .search input',
  counter: '.screen.entry-list .counter',
  row: '.screen.entry-list .entry-row[role="button"]',
  detail: '.screen.entry-detail',
  edit: '.screen.entry-detail .nav-edit',
  back: '.screen .nav-back',
  editor: '.screen.entry-editor',
  // The first field of the form is the name.
  editorName: '.screen.entry-editor input.field-input',
  editorNotes: '.screen.entry-editor textarea.notes-text',
  editorSave: '.screen.entry-editor .nav-save',
  bare: '#entries-bench-bare',
};

// Queries typed one character at a time: names, a user, an address, four card
// digits, an environment variable's name, and one that finds nothing.
const QUERIES = ['github', 'bank', 'maria', 'amazon.co', '4242', 'AWS_SEC', 'zzqx'];

// ---- options -------------------------------------------------------------------

const OPTIONS = { '-n --runs': ['runs', 3], '--unlocks': ['unlocks', 3], '--edits': ['edits', 3], '--entries': ['entries', 10_000] };

// ---- in the page ------------------------------------------------------------------

// Installed once per window: the frame probe on the whole page (the bare
// input and its box left out), quiet once the DOM has been still for
// QUIET_MS; a measured keystroke keeps the nodes it changed and (while
// profiling) the time spent in forced layouts.
const EXTEND = `
  const b = window.__benchProbe;
  if (b.press) return true;
  b.onHandled = (rec) => { rec.count = { ...b.count }; };
  b.profileLayout = (on) => {
    const proto = Element.prototype;
    if (on && !b.gbcr) {
      const orig = (b.gbcr = proto.getBoundingClientRect);
      proto.getBoundingClientRect = function () {
        const t = performance.now();
        try { return orig.call(this); } finally { b.count.layoutMs += performance.now() - t; b.count.layouts += 1; }
      };
    } else if (!on && b.gbcr) {
      proto.getBoundingClientRect = b.gbcr;
      b.gbcr = null;
    }
  };
  // A press on an element matching css: its time, then frames until quiet once
  // the target exists.
  b.press = (tag, css, target) => {
    const rec = { tag };
    const onClick = (e) => {
      if (!(e.target instanceof Element) || !e.target.closest(css)) return;
      document.removeEventListener('click', onClick, { capture: true });
      rec.t0 = rec.press = performance.now();
      const seen = () => document.querySelector(target) !== null;
      const wait = () => {
        if (seen()) {
          rec.mounted = performance.now();
          // Runs once the task that mounted it, with its microtasks, is over.
          setTimeout(() => { rec.taskEnd = performance.now(); }, 0);
          b.follow(rec, (r) => b.done.push(r));
        } else requestAnimationFrame(wait);
      };
      // Mounting is seen at the first frame that has it, or sooner by a mutation.
      if (seen()) wait();
      else {
        const mo = new MutationObserver(() => { if (seen()) { mo.disconnect(); if (rec.mounted === undefined) wait(); } });
        mo.observe(document, { childList: true, subtree: true });
      }
    };
    document.addEventListener('click', onClick, { capture: true });
  };
  // The first frame drawn once css matches something, from now on.
  b.watch = (key, css) => {
    const rec = (b[key] = {});
    b.until(() => document.querySelector(css) !== null, (mounted, drawn) => Object.assign(rec, { mounted, drawn }));
  };
  return true;`;

const install = async (s) => {
  await installProbe(s, { ignore: '#entries-bench-bare-box', quiet: QUIET_MS });
  await s.execute(EXTEND);
};

const exists = (s, css) => s.execute('return document.querySelector(arguments[0]) !== null', css);
const shown = (s, css, what = css, timeout = 30_000) => waitFor(() => exists(s, css), { what, timeout, interval: 20 });

// Until the page has drawn QUIET_MS without a DOM change.
const settle = (s) => settleProbe(s, QUIET_MS);

// Types text one key at a time into the field, each key measured.
async function typeMeasured(s, css, tag, text) {
  const el = await s.find(css);
  await arm(s, 'key', css, tag);
  const out = [];
  for (const ch of text) {
    await s.type(el, ch);
    out.push(await take(s, `the keystroke in ${tag}`));
  }
  await disarm(s);
  return out;
}

// A plain input of the same size in the same page, above everything else.
const BARE = `
  if (document.getElementById('entries-bench-bare')) return true;
  const box = document.createElement('div');
  box.id = 'entries-bench-bare-box';
  box.style.cssText = 'position:fixed;left:8px;top:8px;z-index:2147483647;';
  const input = document.createElement('input');
  input.id = 'entries-bench-bare';
  input.autocomplete = 'off';
  input.spellcheck = false;
  input.style.cssText = 'width:200px;font:16px sans-serif;';
  box.append(input);
  document.body.append(box);
  return true;`;
const removeBare = (s) => s.execute("document.getElementById('entries-bench-bare-box')?.remove();");

// The page's clock against this process's: the sample with the shortest round trip.
async function clockOffset(s) {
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
function fileReplaced(path, timeout = 30_000) {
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

function findVaultFile(root) {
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

// The list's pure steps (filter, groups, rows in view) bundled from the
// page's own sources and run in the page's engine on the store's entries:
// what of a keystroke's task they take. Null when the bundler is missing.
const pureBundle = () =>
  pageBundle('__entriesPure', {
    'lib/model/entrySearch': ['filterEntries', 'groupEntries', 'prepareSearchTexts'],
    'lib/ui/windowing': ['layoutGroups', 'visibleWindow'],
  });

// The steps keep their results per list (a longer query filters the last
// result, groups are kept per list), so each of the 10 passes over a query's
// prefixes gets a list of its own: a copy, the same records, as the store's
// list is after a change the screen has not filtered yet.
async function pureSteps(s, bundle) {
  return s.execute(
    `${bundle}
     const P = globalThis.__entriesPure;
     const entries = window.__KELVO_STORES__.vaultStore.entries;
     P.prepareSearchTexts(entries, { schedule: (run) => run(), sliceMs: 1e9 });
     const out = [];
     const reps = 10;
     for (const q of arguments[0]) {
       const steps = Array.from({ length: q.length }, (_, i) => ({ query: q.slice(0, i + 1), filter: 0, group: 0, rows: 0, n: 0 }));
       for (let k = 0; k < reps; k++) {
         const list = entries.slice();
         for (const step of steps) {
           // The page's clock counts whole milliseconds: each step's time is the mean over the passes.
           const t0 = performance.now();
           const f = P.filterEntries(list, { view: 'all', category: null, query: step.query });
           const t1 = performance.now();
           const g = P.groupEntries(f);
           const t2 = performance.now();
           const l = P.layoutGroups(g.map((x) => ({ key: x.key, count: x.entries.length })), 34, 64);
           P.visibleWindow(l, 0, 500, 400);
           const t3 = performance.now();
           step.filter += (t1 - t0) / reps;
           step.group += (t2 - t1) / reps;
           step.rows += (t3 - t2) / reps;
           step.n = f.length;
         }
       }
       out.push(...steps);
     }
     delete globalThis.__entriesPure;
     return out;`,
    QUERIES,
  );
}

// ---- steps ------------------------------------------------------------------------


async function lock(s) {
  await lockWithShortcut(s);
  await shown(s, SEL.loginField, 'the login screen after the lock shortcut');
}

async function uiUnlock(s) {
  await typeInto(s, SEL.loginField, PASSWORD);
  await s.execute('window.__benchProbe.press(arguments[0], arguments[1], arguments[2]);', 'unlock', SEL.loginSubmit, SEL.home);
  await s.execute('window.__benchProbe.watch(arguments[0], arguments[1]);', 'figures', SEL.figures);
  // When the store's unlock (vault_unlock and taking the payload in) is
  // called and done, from a wrapper on the store for this one call.
  await s.execute(`
    const v = window.__KELVO_STORES__.vaultStore;
    const b = window.__benchProbe;
    const own = Object.getPrototypeOf(v).unlock;
    b.storeMarks = {};
    v.unlock = function (...args) {
      delete v.unlock;
      b.storeMarks.called = performance.now();
      return own.apply(this, args).finally(() => { b.storeMarks.done = performance.now(); });
    };`);
  await s.click(await s.find(SEL.loginSubmit));
  const r = await take(s, 'the home screen');
  const sm = await s.execute('return window.__benchProbe.storeMarks;');
  // The health figures come once every password has its estimate.
  let figures = NaN;
  if (await exists(s, SEL.home)) {
    const f = await waitFor(() => s.execute('return window.__benchProbe.figures.drawn ?? null;'), { what: 'the health figures', timeout: 120_000, interval: 50 });
    figures = f - r.press;
  }
  return {
    shown: framesAfter(r, r.mounted) - r.press, settled: r.drawn - r.press, mounted: r.mounted - r.press, figures, ...split(r),
    storeCalled: sm.called - r.press, storeDone: sm.done - r.press,
  };
}

// After the screen's element exists: the wait for its first frame (other
// tasks), and that frame's own style, layout and paint (its animation
// callback until a timer queued from it runs).
function split(r) {
  const f = r.frames.find(([st]) => st >= r.mounted) ?? r.frames.at(-1);
  return { rest: r.taskEnd - r.mounted, beforeFrame: f[0] - r.mounted, frame: f[1] - f[0] };
}

// The end of the first frame whose animation callback ran at or after t.
function framesAfter(rec, t) {
  const f = rec.frames.find(([s]) => s >= t) ?? rec.frames.at(-1);
  return f[1];
}

// The store's own unlock with no screen change: vault_unlock and the page
// taking the payload in; the login screen stays.
async function storeUnlock(s) {
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const v = window.__KELVO_STORES__.vaultStore;
     const t0 = performance.now();
     v.unlock(arguments[0]).then(
       () => {
         const dt = performance.now() - t0;
         v.lock().then(() => done({ ok: true, dt }), (e) => done({ ok: false, error: String(e) }));
       },
       (e) => done({ ok: false, error: String(e?.message ?? JSON.stringify(e)) }));`,
    PASSWORD,
  );
  if (!r.ok) throw new Error(`the store's unlock failed: ${r.error}`);
  return r.dt;
}

async function openTab(s, tab, target, what) {
  await s.execute('window.__benchProbe.press(arguments[0], arguments[1], arguments[2]);', what, tab, target);
  await s.click(await s.find(tab));
  const r = await take(s, what);
  return { shown: framesAfter(r, r.mounted) - r.press, settled: r.drawn - r.press, mounted: r.mounted - r.press, ...split(r) };
}
const openList = (s) => openTab(s, SEL.listTab, SEL.list, 'the entry list');

async function clearField(s, css) {
  await s.clear(await s.find(css));
  await settle(s);
}

const counterText = (s) => s.execute('return document.querySelector(arguments[0])?.textContent?.trim() ?? null;', SEL.counter);

async function searchRun(s, out, bundle) {
  await s.execute(BARE);
  for (const q of QUERIES) {
    await clearField(s, SEL.search);
    out.search.push(...(await typeMeasured(s, SEL.search, 'search', q)));
    out.found.push([q, await counterText(s)]);
    await clearField(s, SEL.bare);
    out.bareSearch.push(...(await typeMeasured(s, SEL.bare, 'bare', q)));
  }
  // Again with forced layouts timed: where the keystroke's own task goes.
  await s.execute('window.__benchProbe.profileLayout(true);');
  for (const q of QUERIES) {
    await clearField(s, SEL.search);
    out.searchProfiled.push(...(await typeMeasured(s, SEL.search, 'search', q)));
  }
  await s.execute('window.__benchProbe.profileLayout(false);');
  await clearField(s, SEL.search);
  if (bundle) out.pure.push(...(await pureSteps(s, bundle)));
  await removeBare(s);
}

// Opens the first row the query finds, then its editor, types, and saves.
async function editRun(s, query, vault, out) {
  await clearField(s, SEL.search);
  await typeInto(s, SEL.search, query);
  await settle(s);
  await s.click(await s.find(SEL.row));
  try {
    await shown(s, SEL.detail, 'the detail screen', 5_000);
  } catch {
    out.missing.push(`the detail screen (${SEL.detail})`);
    return false;
  }
  await settle(s);
  await s.execute('window.__benchProbe.press(arguments[0], arguments[1], arguments[2]);', 'edit', SEL.edit, SEL.editor);
  await s.click(await s.find(SEL.edit));
  const r = await take(s, 'the editor');
  out.edit.push(framesAfter(r, r.mounted) - r.press);
  out.editSettled.push(r.drawn - r.press);

  out.editorKeys.push(...(await typeMeasured(s, SEL.editorName, 'name', ' renamed')));
  if (await exists(s, SEL.editorNotes)) out.editorKeys.push(...(await typeMeasured(s, SEL.editorNotes, 'notes', ' and a note')));
  await s.execute(BARE);
  out.bareEditor.push(...(await typeMeasured(s, SEL.bare, 'bare', ' renamed and a note')));
  await removeBare(s);
  await settle(s);

  // Save -> the file replaced, on this process's clock put onto the page's.
  const { offset } = await clockOffset(s);
  const replaced = fileReplaced(vault);
  await s.execute(
    `const b = window.__benchProbe;
     const onClick = (e) => {
       if (!(e.target instanceof Element) || !e.target.closest(arguments[0])) return;
       document.removeEventListener('click', onClick, { capture: true });
       b.savePress = performance.timeOrigin + performance.now();
     };
     document.addEventListener('click', onClick, { capture: true });`,
    SEL.editorSave,
  );
  await s.click(await s.find(SEL.editorSave));
  const at = (await replaced.promise) + offset;
  const press = await s.execute('return window.__benchProbe.savePress;');
  out.save.push(at - press);
  await shown(s, SEL.detail, 'the detail screen after saving');
  await waitFor(() => s.execute('return !window.__KELVO_STORES__.vaultStore.hasUnsavedChanges;'), { what: 'the save to end' });
  await settle(s);
  return true;
}

// vault_save of the store's own payload alone, through the bridge: until the
// file is replaced (seen from here) and until its reply (in the page).
async function bridgeSave(s, vault, out) {
  await settle(s);
  const { offset } = await clockOffset(s);
  const replaced = fileReplaced(vault);
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const v = window.__KELVO_STORES__.vaultStore;
     const data = { entries: v.entries, notes: v.notes, settings: v.settings, masterPasswordChangedAt: v.masterPasswordChangedAt };
     const t0 = performance.timeOrigin + performance.now();
     window.__KELVO_IPC__.invoke('vault_save', { data }).then(
       () => done({ ok: true, t0, reply: performance.timeOrigin + performance.now() - t0 }),
       (e) => done({ ok: false, error: String(e?.message ?? JSON.stringify(e)) }));`,
  );
  if (!r.ok) throw new Error(`vault_save through the bridge failed: ${r.error}`);
  out.bridgeSave.push((await replaced.promise) + offset - r.t0);
  out.bridgeSaveReply.push(r.reply);
}

async function backToList(s) {
  // The tab bar, or the screen's own back button when it has none.
  for (let i = 0; i < 6 && !(await exists(s, SEL.list)); i++) {
    if (await exists(s, SEL.listTab)) await s.click(await s.find(SEL.listTab));
    else if (await exists(s, SEL.back)) await s.click(await s.find(SEL.back));
    else await s.execute('history.back();');
    await settle(s);
  }
  await shown(s, SEL.list, 'the entry list');
  await settle(s);
}

// ---- one run: a fresh program on the filled vault -----------------------------------

// The program named by --real, at the size the full-screen layout is judged at.
async function open(home, o) {
  const s = await launch({ env: home.env, binary: o.real });
  await s.cmd('POST', '/window/rect', { width: 800, height: 650 });
  return s;
}

async function run(o, home, vault, targets, bundle) {
  const s = await open(home, o);
  const out = {
    ui: [], uiSettled: [], figures: [], homeTab: [], homeTabMounted: [], homeNoPins: [], homeNoPinsMounted: [], homeTabBeforeFrame: [], homeTabFrame: [], uiBeforeFrame: [], uiFrame: [], uiRest: [], homeTabRest: [], uiStoreCalled: [], uiStoreDone: [], uiMounted: [], bridge: [], storeUnlock: [], bridgeFrame: [], list: [], listSettled: [],
    search: [], searchProfiled: [], pure: [], bareSearch: [], found: [], edit: [], editSettled: [], editorKeys: [], bareEditor: [],
    save: [], bridgeSave: [], bridgeSaveReply: [], missing: [],
  };
  try {
    await shown(s, SEL.loginField, 'the login screen');
    await install(s);
    for (let i = 0; i < o.unlocks; i++) {
      const last = i === o.unlocks - 1;
      // Alternate which goes first, so neither always runs on a warmer cache;
      // the last unlock stays open, so its floor goes first.
      const floor = async () => {
        const b = await bridgeUnlock(s, PASSWORD);
        out.bridge.push(b.dt);
        out.bridgeFrame.push(b.withFrame);
        out.storeUnlock.push(await storeUnlock(s));
      };
      if (i % 2 === 1 || last) await floor();
      const u = await uiUnlock(s);
      out.ui.push(u.shown);
      out.uiSettled.push(u.settled);
      out.uiMounted.push(u.mounted);
      out.figures.push(u.figures);
      out.uiBeforeFrame.push(u.beforeFrame);
      out.uiRest.push(u.rest);
      out.uiStoreCalled.push(u.storeCalled);
      out.uiStoreDone.push(u.storeDone);
      out.uiFrame.push(u.frame);
      if (!last) await lock(s);
      if (i % 2 === 0 && !last) await floor();
    }
    await settle(s);
    const have = async (css, what) => (await exists(s, css)) || (out.missing.push(`${what} (${css})`), false);
    if ((await have(SEL.listTab, 'the tab bar')) && (await openList(s).then((l) => {
      out.list.push(l.shown);
      out.listSettled.push(l.settled);
      return true;
    })) && (await have(SEL.search, 'the list search'))) {
      // The home screen's own cost, the vault already open: from the list and back.
      const h = await openTab(s, SEL.homeTab, SEL.home, 'the home screen');
      out.homeTab.push(h.shown);
      out.homeTabMounted.push(h.mounted);
      out.homeTabBeforeFrame.push(h.beforeFrame);
      out.homeTabRest.push(h.rest);
      out.homeTabFrame.push(h.frame);
      out.homeNodes = await s.execute(
        `const h = document.querySelector(arguments[0]);
         return { elements: h.querySelectorAll('*').length, pins: h.querySelectorAll('.pin').length, recent: h.querySelectorAll('.recent-row').length };`,
        SEL.home,
      );
      await settle(s);
      await openList(s);
      await settle(s);
      await searchRun(s, out, bundle);
      for (let i = 0; i < o.edits; i++) {
        const t = targets[i % targets.length];
        if (i % 2 === 1) await bridgeSave(s, vault, out);
        const edited = await editRun(s, t, vault, out);
        if (i % 2 === 0 || !edited) await bridgeSave(s, vault, out);
        await backToList(s);
      }
    } else {
      // The floors still get measured.
      for (let i = 0; i < o.edits; i++) await bridgeSave(s, vault, out);
    }
    // The pinned strip's share of the home screen: the same step with no entry pinned.
    if (await exists(s, SEL.homeTab)) {
      const pinned = await s.execute(`
        const v = window.__KELVO_STORES__.vaultStore;
        const ids = v.entries.filter((e) => e.fav).map((e) => e.id);
        for (const id of ids) v.toggleFav(id);
        return ids;`);
      await waitFor(() => s.execute('return !window.__KELVO_STORES__.vaultStore.hasUnsavedChanges;'), { what: 'the save', timeout: 30_000 });
      if (!(await exists(s, SEL.list))) await backToList(s);
      await settle(s);
      const h = await openTab(s, SEL.homeTab, SEL.home, 'the home screen without pins');
      out.homeNoPins.push(h.shown);
      out.homeNoPinsMounted.push(h.mounted);
      await settle(s);
      await s.execute('const v = window.__KELVO_STORES__.vaultStore; for (const id of arguments[0]) v.toggleFav(id);', pinned);
      await waitFor(() => s.execute('return !window.__KELVO_STORES__.vaultStore.hasUnsavedChanges;'), { what: 'the save', timeout: 30_000 });
    }
  } finally {
    await s.close();
  }
  return out;
}

// ---- main -------------------------------------------------------------------------

bench(async () => {
  const o = options('entries', OPTIONS);
  const home = makeHome('kelvo-entries-');
  const runs = [];
  let vault;
  let entries;
  try {
    const s = await open(home, o);
    try {
      await createLocalVault(s, PASSWORD);
      ({ entries } = await fillRealisticVault(s, PASSWORD, o.entries));
    } finally {
      await s.close();
    }
    vault = findVaultFile(home.env.XDG_DATA_HOME);
    // One entry of each kind to edit, found by its name: a login, a card, a set.
    // The query must find it alone, also once renamed.
    const text = (x) => [x.name, x.user, x.url, x.email, x.phone, x.cardHolder ?? '', x.envText ?? ''].join('\n').toLowerCase();
    const alone = (e) => entries.filter((x) => text(x).includes(e.name.toLowerCase())).length === 1;
    const byKind = (k) => entries.find((e) => (e.type ?? 'login') === k && /^[A-Za-z][A-Za-z ]{5,}$/.test(e.name) && alone(e));
    const targets = ['login', 'card', 'env'].map((k) => byKind(k)?.name).filter(Boolean);
    const bundle = pureBundle();
    for (let i = 0; i < o.runs; i++) runs.push(await run(o, home, vault, targets, bundle));
  } finally {
    tidy(home.root);
  }
  report(o, runs);
});

function report(o, runs) {
  const all = (k) => runs.flatMap((r) => r[k]);
  const comp = process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'off (WEBKIT_DISABLE_COMPOSITING_MODE=1)' : 'default';
  const missing = [...new Set(all('missing'))];
  head(`entries bench: ${o.runs} runs (a fresh program each) on a vault of ${o.entries} realistic entries; compositing ${comp}`,
    `real: ${o.real} --automation (started by WebKitWebDriver); all times in ms, measured in the page`,
    '"drawn" is the end of the first frame painted after the last DOM change the step caused',
    `(a timer queued from that frame's animation callback; the step ends after ${QUIET_MS} ms without a change).`,
    ...(missing.length ? [`NOT MEASURED, missing from the page: ${missing.join('; ')}`] : []));

  const line = (name, v, extra = '') => console.log(`   ${name.padEnd(38)} p50 ${ms(p50(v)).padStart(7)}  p95 ${ms(p95(v)).padStart(7)}  n ${String(v.filter(Number.isFinite).length).padStart(4)}${extra}`);
  const ratio = (name, a, b, goal) => {
    const r50 = p50(a) / p50(b);
    const r95 = p95(a) / p95(b);
    console.log(`   ratio ${name.padEnd(32)} p50 ${x2(r50).padStart(7)}  p95 ${x2(r95).padStart(7)}${goal ? `  (goal within ${goal}x: ${verdict(r95, goal)})` : ''}`);
  };
  const absGoal = (what, v, goal) => console.log(`   goal: ${what} p95 ${ms(p95(v))} ms <= ${goal} ms: ${verdict(p95(v), goal)}  (${x2(p95(v) / goal)} the goal)`);

  // 1
  const search = all('search');
  const bare = all('bareSearch');
  console.log(`1. one character typed into the list's search -> the filtered list drawn (${QUERIES.map((q) => JSON.stringify(q)).join(', ')})`);
  console.log('   from the keydown (capture). "input": the input event -> a timer after its task; "next frame": the');
  console.log('   first frame after the input event; "drawn": the frame after the last change it caused.');
  line('search  input handled', search.map((k) => k.handled - k.input));
  line('search  drawing frame (rAF->drawn)', search.map((k) => k.render));
  line('search  next frame', search.map((k) => k.first - k.down));
  line('search  drawn', search.map((k) => k.drawn - k.down));
  line('search  drawn, from the input event', search.map((k) => k.drawn - k.input));
  line('bare    input handled', bare.map((k) => k.handled - k.input));
  line('bare    drawing frame (rAF->drawn)', bare.map((k) => k.render));
  line('bare    next frame', bare.map((k) => k.first - k.down));
  line('bare    drawn', bare.map((k) => k.drawn - k.down));
  line('bare    drawn, from the input event', bare.map((k) => k.drawn - k.input));
  ratio('search/bare (drawn)', search.map((k) => k.drawn - k.down), bare.map((k) => k.drawn - k.down));
  absGoal('search drawn', search.map((k) => k.drawn - k.down), GOAL_KEY_MS);
  const prof = all('searchProfiled');
  if (prof.length) {
    console.log('   where a search keystroke\'s own task goes (a second pass, forced layouts timed by wrapping');
    console.log('   getBoundingClientRect; nodes counted by a MutationObserver):');
    line('  input handled', prof.map((k) => k.handled - k.input));
    line('  of which forced layout', prof.map((k) => k.count.layoutMs));
    line('  layout calls', prof.map((k) => k.count.layouts));
    line('  nodes added + removed', prof.map((k) => k.count.added + k.count.removed));
    line('  elements built + dropped', prof.map((k) => k.count.built + k.count.dropped));
  }
  const pure = all('pure');
  if (pure.length) {
    console.log('   the list\'s pure steps alone, bundled from ui/lib and run in the page on the store\'s entries');
    console.log('   (every prefix of the queries typed in turn, each step the mean of 10 passes on a list of its own):');
    line('  filterEntries', pure.map((k) => k.filter));
    line('  groupEntries', pure.map((k) => k.group));
    line('  layoutGroups + visibleWindow', pure.map((k) => k.rows));
    const first = pure.filter((k) => k.query.length === 1);
    line('  all three, first character only', first.map((k) => k.filter + k.group + k.rows));
  }
  const firstKey = search.filter((k) => k.len === 1);
  const laterKeys = search.filter((k) => k.len > 1);
  line('search drawn, first character', firstKey.map((k) => k.drawn - k.down));
  line('search drawn, later characters', laterKeys.map((k) => k.drawn - k.down));
  line('input handled, first character', firstKey.map((k) => k.handled - k.input));
  line('drawing frame, first character', firstKey.map((k) => k.render));
  const stale = search.filter((k) => k.drawn > k.first).length;
  if (search.length) console.log(`   keystrokes whose filtered list came after the first frame: ${stale} of ${search.length}`);
  const found = runs[0]?.found ?? [];
  if (found.length) console.log(`   counters after each query: ${found.map(([q, c]) => `${q} -> ${JSON.stringify(c)}`).join('; ')}`);
  console.log();

  // 2 + 3
  const edit = all('edit');
  console.log('2. Edit pressed on the detail screen -> the editor drawn (click, capture, to the first frame with the editor)');
  line('editor shown', edit);
  line('editor settled (last change drawn)', all('editSettled'));
  absGoal('editor shown', edit, GOAL_EDIT_MS);
  console.log();
  const keys = all('editorKeys');
  const bareE = all('bareEditor');
  console.log('3. one character typed into the editor (name and notes fields) -> drawn, next to the bare input beside it');
  line('editor  input handled', keys.map((k) => k.handled - k.input));
  line('editor  drawing frame (rAF->drawn)', keys.map((k) => k.render));
  line('editor  next frame', keys.map((k) => k.first - k.down));
  line('editor  drawn', keys.map((k) => k.drawn - k.down));
  line('bare    input handled', bareE.map((k) => k.handled - k.input));
  line('bare    drawn', bareE.map((k) => k.drawn - k.down));
  ratio('editor/bare (drawn)', keys.map((k) => k.drawn - k.down), bareE.map((k) => k.drawn - k.down));
  absGoal('editor keystroke drawn', keys.map((k) => k.drawn - k.down), GOAL_KEY_MS);
  console.log();

  // 4
  const save = all('save');
  const bs = all('bridgeSave');
  const floor = bs.map((x) => x + SAVE_WAIT_MS);
  console.log('4. Save pressed in the editor -> the vault file replaced (inotify from node, its clock set onto the page\'s)');
  console.log(`   floor: ${SAVE_WAIT_MS} ms (the store's wait for more changes) + vault_save of the store's payload alone`);
  line('save -> file replaced', save);
  line('vault_save alone -> file replaced', bs);
  line('vault_save alone -> its reply', all('bridgeSaveReply'));
  line(`floor (${SAVE_WAIT_MS} + vault_save)`, floor);
  ratio('save/floor', save, floor, GOAL_RATIO);
  console.log();

  // 5
  const ui = all('ui');
  const bf = all('bridgeFrame');
  console.log(`5. Unlock pressed -> the home screen drawn, ${o.entries} entries`);
  console.log('   "shown": the first frame with the home screen; "settled": the frame after its last change.');
  line('home shown', ui);
  line('home settled', all('uiSettled'));
  line('  vaultStore.unlock called', all('uiStoreCalled'));
  line('  vaultStore.unlock done (payload taken in)', all('uiStoreDone'));
  line('home mounted (no frame)', all('uiMounted'));
  line('  a timer queued at mount runs', all('uiRest'));
  line('  then the frame starts (from mounted)', all('uiBeforeFrame'));
  line('  then that frame (style, layout, paint)', all('uiFrame'));
  line('health figures drawn (no goal)', all('figures'));
  line('vault_unlock alone', all('bridge'));
  line('vault_unlock and one frame', bf);
  line('vaultStore.unlock (no screen change)', all('storeUnlock'));
  ratio('home shown/(unlock+frame)', ui, bf, GOAL_RATIO);
  ratio('home settled/(unlock+frame)', all('uiSettled'), bf);
  console.log();
  if (all('homeTab').length) {
    console.log('   (for reference) the home screen\'s own part, the vault already open: home tab pressed in the list ->');
    line('home mounted', all('homeTabMounted'));
    line('  a timer queued at mount runs', all('homeTabRest'));
    line('  then the frame starts (from mounted)', all('homeTabBeforeFrame'));
    line('  then that frame (style, layout, paint)', all('homeTabFrame'));
    line('home shown', all('homeTab'));
    const n = runs.find((r) => r.homeNodes)?.homeNodes;
    if (n) console.log(`   the home screen holds ${n.elements} elements: ${n.pins} pinned cards, ${n.recent} recent rows`);
    line('the same with no entry pinned: mounted', all('homeNoPinsMounted'));
    line('the same with no entry pinned: shown', all('homeNoPins'));
  }
  const list = all('list');
  if (list.length) {
    console.log('   (for reference) the list tab pressed -> the entry list:');
    line('list shown', list);
    line('list settled', all('listSettled'));
  }
}
