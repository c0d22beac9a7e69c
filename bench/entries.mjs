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
//
// Its parts, a concern each, are in entries_parts/: page (the hooks, the
// probe and its waits), disk (the vault file and the clocks), pure (the
// bundled steps), unlock (unlocking and the tabs), edit (search, edit and
// save) and print.
import { createLocalVault } from '../tests/e2e/flows.mjs';
import { launch, makeHome, waitFor } from '../tests/e2e/wd.mjs';
import { tidy } from './lib/page.mjs';
import { bridgeUnlock } from './lib/probe.mjs';
import { options, run as bench } from './lib/report.mjs';
import { fillRealisticVault } from './realistic_entries.mjs';
import { findVaultFile } from './entries_parts/disk.mjs';
import { backToList, bridgeSave, editRun, searchRun } from './entries_parts/edit.mjs';
import { exists, install, PASSWORD, SEL, settle, shown } from './entries_parts/page.mjs';
import { report } from './entries_parts/print.mjs';
import { pureBundle } from './entries_parts/pure.mjs';
import { lock, openList, openTab, storeUnlock, uiUnlock } from './entries_parts/unlock.mjs';

// ---- options -------------------------------------------------------------------

const OPTIONS = { '-n --runs': ['runs', 3], '--unlocks': ['unlocks', 3], '--edits': ['edits', 3], '--entries': ['entries', 10_000] };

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
    ui: [],
    uiSettled: [],
    figures: [],
    homeTab: [],
    homeTabMounted: [],
    homeNoPins: [],
    homeNoPinsMounted: [],
    homeTabBeforeFrame: [],
    homeTabFrame: [],
    uiBeforeFrame: [],
    uiFrame: [],
    uiRest: [],
    homeTabRest: [],
    uiStoreCalled: [],
    uiStoreDone: [],
    uiMounted: [],
    bridge: [],
    storeUnlock: [],
    bridgeFrame: [],
    list: [],
    listSettled: [],
    search: [],
    searchProfiled: [],
    pure: [],
    bareSearch: [],
    found: [],
    edit: [],
    editSettled: [],
    editorKeys: [],
    bareEditor: [],
    save: [],
    bridgeSave: [],
    bridgeSaveReply: [],
    missing: [],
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
    if (
      (await have(SEL.listTab, 'the tab bar')) &&
      (await openList(s).then((l) => {
        out.list.push(l.shown);
        out.listSettled.push(l.settled);
        return true;
      })) &&
      (await have(SEL.search, 'the list search'))
    ) {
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
      await waitFor(() => s.execute('return !window.__KELVO_STORES__.vaultStore.hasUnsavedChanges;'), {
        what: 'the save',
        timeout: 30_000,
      });
      if (!(await exists(s, SEL.list))) await backToList(s);
      await settle(s);
      const h = await openTab(s, SEL.homeTab, SEL.home, 'the home screen without pins');
      out.homeNoPins.push(h.shown);
      out.homeNoPinsMounted.push(h.mounted);
      await settle(s);
      await s.execute('const v = window.__KELVO_STORES__.vaultStore; for (const id of arguments[0]) v.toggleFav(id);', pinned);
      await waitFor(() => s.execute('return !window.__KELVO_STORES__.vaultStore.hasUnsavedChanges;'), {
        what: 'the save',
        timeout: 30_000,
      });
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
