// End-to-end: the screens as a user meets them. Each walk_*.test.mjs file is
// one program run that walks every screen and dialog at one size: 1200 × 800
// (the desktop frame), 800 × 650 or the 320 × 568 minimum (the full-screen
// layout), in English, German and Russian and in both themes, all switched in
// place; three files, so the run can share the sizes out. On each view it
// measures the page's own geometry (walk_geometry.mjs: overlap, cut,
// offscreen, top, broken words, toasts over controls, rows in sight), runs
// axe-core (nothing serious or critical) and saves a screenshot. The sync
// indicator's error, the copy toasts and the import dialog are reached
// through the page's bridge answering for Drive, the file chooser and the
// file's reading, and the toasts, and the generator's copy confirmation in
// its own button, are held open on the page's shared toast clock.
// What is still wrong and owned elsewhere is listed in KNOWN below: the walk
// fails on any finding not listed there, and on a listed one that went away.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { axeViolations, injectAxe, summarize } from './axe.mjs';
import { chord, KEYS, PASSWORD, PICTURES, fillAndReopen, fixture, resize } from './desktop.mjs';
import { createLocalVault, lockWithShortcut, shown, UNLOCKED, unlockVault } from './flows.mjs';
import { answerFor, standInPlace } from './stand_in.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';
import { layoutFindings, rowsInSight, scrollToBottom } from './walk_geometry.mjs';

const T = { timeout: HANG_MS };
const ARTIFACTS = join(resolve(process.env.KELVO_E2E_ARTIFACTS ?? 'build/e2e-artifacts'), 'walk');
const LANGUAGES = ['en', 'de', 'ru'];
// The other tables, at the narrowest width only: their labels in the tab
// bar and the home strip, the boxes their long words meet first.
const NARROW_ONLY = ['sv', 'fr', 'es', 'pt'];
// Rows a full-screen list shows on opening, however short the window.
const ROWS_IN_SIGHT = 3;
const THEMES = ['light', 'dark'];

// Findings the walk still meets, owned by other parts of the page. Each row:
// [screen, size, language, theme, check, reason]; '*' stands for every size,
// language or theme, and then the finding must occur in each of them.
const KNOWN = [];

// The page's own stores move between screens, as the root's screen switch does for any button.
const go = (s, screen, kind = null, id = null) =>
  s.execute(
    `const [screen, kind, id] = arguments;
     const { navStore, vaultStore } = window.__KELVO_STORES__;
     const item = kind === 'entry' ? vaultStore.entries.find((e) => e.id === id) : kind === 'note' ? vaultStore.notes.find((n) => n.id === id) : null;
     if (screen === 'gen') navStore.openGenerator(null);
     else navStore.go(screen, item, { replace: true });
     return navStore.screen;`,
    screen,
    kind,
    id,
  );

const noDialog = (s) => waitFor(() => s.execute("return document.querySelector('dialog[open]') === null"), { what: 'the dialog to close' });

// The walk is about what the screens show, not about reaching a button: the
// page's own click, once the element is there.
async function clickCss(s, css) {
  await waitFor(() => s.execute('const el = document.querySelector(arguments[0]); el?.click(); return el !== null', css), { what: css });
}

async function escape(s) {
  await chord(s, KEYS.escape);
  await noDialog(s);
}

// The page's bridge answers some commands itself (answerFor, stand_in.mjs):
// Drive's status and sync, the file chooser and the file's reading.
//
// What went over the bridge, for the report of a row that failed: each
// message the stand-in saw go out, answered or sent on, each reply (by call
// id) and event the page received, and each save posted as a request. Kept in
// the page, which a lock keeps.
const traceBridge = (s) =>
  s.execute(
    `if (window.__walkTrace) return;
     const trace = (window.__walkTrace = []);
     window.__e2eNote = (kind, what) => {
       trace.push(\`\${Math.round(performance.now())} \${kind} \${what}\`);
       if (trace.length > 400) trace.splice(0, trace.length - 400);
     };
     const note = window.__e2eNote;
     const ipc = window.__KELVO_IPC__;
     window.__KELVO_IPC__ = Object.freeze({
       ...ipc,
       reply: (id, ok, value) => {
         note('reply', \`\${id} \${ok}\${ok ? '' : ' ' + String(value).slice(0, 60)}\`);
         ipc.reply(id, ok, value);
       },
       event: (name, payload) => {
         note('event', name);
         ipc.event(name, payload);
       },
     });
     const fetchFirst = window.fetch;
     window.fetch = (url, init) => {
       // The id only: the body is the vault.
       const id = typeof init?.body === 'string' ? (/^\\{"id":(\\d+)/.exec(init.body)?.[1] ?? '?') : '?';
       note('posted', \`\${id} \${String(url).slice(-12)}\`);
       const answer = fetchFirst(url, init);
       answer.then(() => note('posted done', id), (e) => note('posted failed', \`\${id} \${e}\`));
       return answer;
     };`,
  );

// The page's side of a row that did not settle: the stand-in, what is busy,
// the stores' flags and the bridge's recent traffic.
const pageState = async (s) => ({
  standIn: await standInPlace(s),
  ...(await s.execute(
    `const { vaultStore } = window.__KELVO_STORES__ ?? {};
     return {
       answers: [...(window.__e2eStandIn?.answers.keys() ?? [])],
       busy: [...document.querySelectorAll('[aria-busy="true"]')].map((el) => el.outerHTML.slice(0, 120)),
       dialog: document.querySelector('dialog[open]')?.outerHTML.slice(0, 160) ?? null,
       connected: document.querySelector('.sync-indicator')?.getAttribute('data-connected') ?? null,
       store: Object.fromEntries(['unlocked', 'saveInFlight', 'uploadInFlight', 'hasUnsavedChanges', 'saveFailed'].map((k) => [k, vaultStore ? Boolean(vaultStore[k]) : null])),
       trace: (window.__walkTrace ?? []).slice(-80),
     };`,
  )),
});

const TOASTS = '.copy-toast, .ds-toast, .inline-toast';
const holdToasts = (s) => s.execute('window.__KELVO_TOASTS__.hold()');
async function releaseToasts(s) {
  await s.execute('window.__KELVO_TOASTS__.release()');
  await waitFor(() => s.execute('return document.querySelector(arguments[0]) === null', TOASTS), { what: 'the toast to go' });
}

// A copy toast over the screen `go` opens, held until the row is done.
const toastRow = (name, to, button) => ({
  name,
  over: TOASTS,
  before: async (s) => {
    await holdToasts(s);
    await go(s, ...to);
    await settle(s, 'body');
  },
  // A real click: the clipboard takes a write only in answer to the user's gesture.
  open: async (s) => s.click(await s.find(button)),
  ready: TOASTS,
  close: releaseToasts,
});

// The generator's copy, said by the bottom button itself and held on the toast
// clock: its box must not move, the words must fit it and be said aloud, and
// no pill may show.
const GEN_COPY = '.screen.gen-screen .gen-copy-main';
const genBox = (s) => s.execute('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.width, r.height];', GEN_COPY);
let genIdleBox = null;
const genCopiedRow = {
  name: 'generator copied',
  over: `${TOASTS}, ${GEN_COPY} .gen-face-on`,
  scrolled: true,
  before: async (s) => {
    await holdToasts(s);
    await go(s, 'gen');
    await settle(s, GEN_COPY);
    genIdleBox = await genBox(s);
  },
  // A real click, as for the toasts; the driver scrolls the page to the button as a user would.
  open: async (s) => s.click(await s.find(GEN_COPY)),
  ready: `${GEN_COPY}[data-copy-face="done"]`,
  after: async (s) => {
    const findings = [];
    const box = await genBox(s);
    if (box.some((v, i) => Math.abs(v - genIdleBox[i]) > 0.5)) {
      findings.push({ check: 'shift', what: `the copy button went from ${genIdleBox.map(Math.round).join('×')} to ${box.map(Math.round).join('×')} px` });
    }
    const [said, shows] = await s.execute(
      `return [document.querySelector('.screen.gen-screen [role="status"][aria-live="polite"]')?.textContent.trim() ?? null,
               document.querySelector(arguments[0] + ' .gen-face-on').textContent.trim()];`,
      GEN_COPY,
    );
    if (said !== shows) findings.push({ check: 'announce', what: `the button shows "${shows}", the status says "${said}"` });
    return findings;
  },
  close: async (s) => {
    await s.execute('window.__KELVO_TOASTS__.release()');
    await settle(s, `${GEN_COPY}[data-copy-face="idle"]`);
  },
};

// The vault file the import dialog reads, and what reading it answers:
// set once the vault is filled (run below).
const IMPORTED = { path: '', payload: null };

// Screens reached through the root's switch, then the dialogs opened on them.
// `ready` names what the screen shows once drawn, in the frame or full screen.
const SCREENS = [
  { name: 'home', go: ['home'], ready: '.screen.home, .desktop-shell .ds-detail-col' },
  {
    // Drive answers as connected, and a sync fails with one of its longest errors.
    name: 'sync error',
    frameOnly: true,
    before: async (s) => {
      await go(s, 'home');
      await answerFor(s, {
        gdrive_sync_status: [true, { connected: true, lastSyncMs: Date.now() - 120_000, error: null }],
        'gdrive_*': [false, 'error.gdrive.vaultTooLarge'],
      });
      await s.execute("window.__KELVO_IPC__.event('gdrive:auth-complete')");
      // The status is asked of the bridge, and a call waits behind a save in
      // flight, whose durable write a loaded machine can hold for seconds.
      await settle(s, '.sync-indicator[data-connected="true"] .sync-now', 60_000);
    },
    open: (s) => clickCss(s, '.sync-indicator .sync-now'),
    ready: '.sync-indicator .sync-warn',
    close: async (s) => {
      await answerFor(s, {});
      await s.execute("window.__KELVO_IPC__.event('gdrive:disconnected')");
      await waitFor(() => s.execute('return document.querySelector(\'.sync-indicator[data-connected="true"]\') === null'), { what: 'Drive disconnected' });
    },
  },
  { name: 'list', go: ['list'], ready: '.screen.list-screen, .desktop-shell .ds-list-col', rows: '.entry-row' },
  { name: 'detail', go: ['detail', 'entry', 'e-0'], ready: '.screen.entry-detail, .desktop-shell .ds-detail-col' },
  {
    name: 'delete question',
    dialog: true,
    open: (s) => clickCss(s, '.screen.entry-detail .delete-row, .desktop-shell .danger-row'),
    ready: 'dialog[open]',
    close: escape,
  },
  { name: 'edit', go: ['edit', 'entry', 'e-0'], ready: '.screen.entry-editor, .desktop-shell .ds-form-col' },
  { name: 'new', go: ['new'], ready: '.screen.entry-editor, .desktop-shell .ds-form-col' },
  {
    // The user-name field's suggestions, opened as a click into it opens them.
    name: 'suggestions',
    dialog: true,
    before: async (s) => {
      await go(s, 'new');
      await settle(s, '.screen.entry-editor, .desktop-shell .ds-form-col');
    },
    open: async (s) => s.click(await s.find('.suggest input[role="combobox"]')),
    ready: '.suggest-list',
    close: async (s) => {
      await s.execute('document.activeElement?.blur()');
      await waitFor(() => s.execute("return document.querySelector('.suggest-list') === null"), { what: 'the suggestions to close' });
    },
  },
  toastRow('copy toast', ['detail', 'entry', 'e-0'], '.screen.entry-detail [data-copy], .desktop-shell .ds-detail-col [data-copy]'),
  { name: 'generator', go: ['gen'], ready: '.screen.gen-screen' },
  genCopiedRow,
  { name: 'notes', go: ['notes'], ready: '.screen.list-screen, .desktop-shell .ds-list-col', rows: '.note-row' },
  { name: 'note detail', go: ['note-detail', 'note', 'n-recovery'], ready: '.screen.note-detail, .desktop-shell .ds-detail-col' },
  toastRow('note toast', ['note-detail', 'note', 'n-recovery'], '.screen.note-detail .copy-btn, .desktop-shell .ds-detail-col .copy-btn'),
  { name: 'note editor', go: ['edit-note', 'note', 'n-recovery'], ready: '.screen.note-editor, .desktop-shell .ds-detail-col' },
  { name: 'new note', go: ['new-note'], ready: '.screen.note-editor, .desktop-shell .ds-detail-col' },
  { name: 'settings', go: ['settings'], ready: '.screen.settings-screen, .desktop-shell .ds-detail-col' },
  {
    name: 'delete vault',
    dialog: true,
    open: (s) => clickCss(s, '[data-settings-action="delete"]'),
    ready: 'dialog[open]',
    close: escape,
  },
  {
    // The file "chosen" and read by the bridge's answers: the dialog as the chooser leaves it.
    name: 'import, password',
    dialog: true,
    before: (s) => answerFor(s, { 'shell:dialog|open': [true, IMPORTED.path], vault_try_import: [true, IMPORTED.payload] }),
    open: (s) => clickCss(s, '[data-settings-row="import"]'),
    ready: 'dialog[open] .import-card[data-stage="password"]',
  },
  {
    name: 'import, merge',
    dialog: true,
    open: async (s) => {
      await s.execute(
        `const input = document.querySelector('dialog[open] .import-card input[type="password"]');
         input.value = arguments[0];
         input.dispatchEvent(new Event('input', { bubbles: true }));`,
        PASSWORD,
      );
      await clickCss(s, 'dialog[open] .import-card .alert-buttons .btn-primary:not(:disabled)');
    },
    ready: 'dialog[open] .import-card[data-stage="mode"]',
    close: async (s) => {
      await escape(s);
      await answerFor(s, {});
    },
  },
  { name: 'audit', go: ['audit'], ready: '.screen.audit-screen, .desktop-shell .ds-detail-col' },
  { name: 'sync', go: ['sync'], ready: '.screen.sync-screen' },
  { name: 'export', go: ['export'], ready: '.screen.export-screen' },
  { name: 'pdf export', dialog: true, open: (s) => clickCss(s, '[data-export-pdf]'), ready: 'dialog[open]', close: escape },
  { name: 'help', go: ['help'], ready: '.screen.help-screen' },
  { name: 'privacy', go: ['privacy'], ready: '.screen.privacy-screen' },
  { name: 'categories', go: ['categories'], ready: '.screen.categories-screen' },
  { name: 'accessibility', go: ['accessibility'], ready: '.screen.accessibility-screen' },
  { name: 'master password', go: ['master'], ready: '.screen.master-screen' },
  {
    name: 'command palette',
    frameOnly: true,
    before: (s) => go(s, 'home'),
    open: (s) => chord(s, KEYS.control, 'k'),
    ready: 'dialog[open] .ds-cmd-modal, .ds-cmd-overlay',
    close: escape,
  },
];

// Two frames for the switch to be drawn, the busy parts filled in, the fades
// over: all waited for in the page, frame by frame. Fades and slides run in a
// hundredth of a millisecond, as the page's own reduced-motion setting has
// them: the walk measures where things come to rest.
// The page waits at most 20 s a call, so a longer wait is several calls: one
// call must end before the driver's own limit on a script and a request.
// With a theme, it is switched first, in the same call (setThemeStill below).
async function settle(s, ready, timeout = 20_000, theme = null) {
  const end = Date.now() + timeout;
  let r;
  let switchTo = theme;
  do {
    r = await settleFor(s, ready, Math.max(1, Math.min(20_000, end - Date.now())), switchTo);
    switchTo = null;
  } while (!r.ok && Date.now() < end);
  if (!r.ok) {
    const left = await s.execute(`return { ready: document.querySelector(arguments[0]) !== null, busy: document.querySelector('[aria-busy="true"]')?.outerHTML.slice(0, 120) ?? null }`, ready);
    const page = await pageState(s).catch((e) => ({ unread: e.message }));
    console.log(`--- the page when it did not settle on ${ready} ---\n${JSON.stringify({ ...page, trace: undefined }, null, 1)}\n${page.trace?.join('\n') ?? ''}`);
    throw new Error(`the page did not settle on ${ready}: ${JSON.stringify(left)}`);
  }
}

// A transition of any length on an inherited colour passes it down the tree
// one level a frame: a whole second of frames for a page. The walk measures
// the colours, not their way there: a theme is switched with transitions
// off, the new styles computed, and transitions on again.
function settleFor(s, ready, timeout, theme) {
  return s.execute(
    `const [ready, limit, theme] = arguments;
     const end = performance.now() + limit;
     const frame = () => new Promise((r) => requestAnimationFrame(r));
     const moving = () => document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
     const root = document.documentElement;
     if (theme !== null) {
       if ((root.getAttribute('data-theme') === 'dark') === (theme === 'dark')) return { ok: true };
       const still = new CSSStyleSheet();
       still.replaceSync('*, *::before, *::after { transition-property: none !important; }');
       const sheets = document.adoptedStyleSheets;
       document.adoptedStyleSheets = [...sheets, still];
       if (theme === 'dark') root.setAttribute('data-theme', 'dark');
       else root.removeAttribute('data-theme');
       void root.offsetWidth;
       document.adoptedStyleSheets = sheets;
     }
     // Reduced motion again: a screen that applies the stored settings may have lifted it.
     root.setAttribute('data-reduce-motion', '');
     return (async () => {
       let calm = 0;
       while (calm < 2) {
         if (performance.now() > end) return { ok: false };
         await frame();
         const still = document.querySelector(ready) !== null && document.querySelector('[aria-busy="true"]') === null && !moving();
         calm = still ? calm + 1 : 0;
       }
       return { ok: true };
     })();`,
    ready,
    timeout,
    theme,
  );
}

// axe's serious and critical findings, as axe.mjs counts them, in one round
// trip: the page is never loaded afresh here, so its script is put in once.
async function axeNow(s) {
  const r = await s.execute(
    `if (typeof window.axe?.run !== 'function') return null;
     return window.axe.run(document, { resultTypes: ['violations'] }).then((res) => res.violations
       .filter((v) => v.impact === 'serious' || v.impact === 'critical')
       .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => ({ target: n.target.join(' '), html: Array.from(n.html).slice(0, 160).join(''), summary: n.failureSummary ?? '' })) })))
       .then((list) => JSON.stringify(list));`,
  );
  if (r !== null) return JSON.parse(r);
  await injectAxe(s);
  return axeViolations(s);
}

// The theme switched, and its colours come to rest, in one call.
const setThemeStill = (s, theme) => settle(s, 'body', 20_000, theme);

const found = [];
let shots = 0;

// Where the walk's time goes, by kind of work: printed at its end.
const spent = new Map();
async function timed(what, run) {
  const start = performance.now();
  try {
    return await run();
  } finally {
    spent.set(what, (spent.get(what) ?? 0) + performance.now() - start);
  }
}

// Both themes on the page as it is: the geometry, axe and a screenshot each.
// The theme the last view ended in comes first, which saves a switch.
let lastTheme = 'light';
async function check(s, where) {
  for (const theme of lastTheme === THEMES[0] ? THEMES : [...THEMES].reverse()) {
    lastTheme = theme;
    await timed('theme', () => setThemeStill(s, theme));
    const at = { ...where, theme };
    // A dialog opens over the screen as the user left it; a row that scrolled to its control leaves it there.
    for (const f of await timed('geometry', () => layoutFindings(s, where.over ?? null))) if (!((where.dialog || where.scrolled) && f.check === 'top')) found.push({ ...at, ...f });
    // One picture a view, in the dark theme for German: both themes are seen
    // at every size. Contrast is the theme's: axe checks English in both
    // themes, the other languages in their picture's.
    const pictured = (theme === 'dark') === (where.lang === 'de');
    if (pictured || where.lang === 'en') {
      for (const v of await timed('axe', () => axeNow(s))) found.push({ ...at, check: `axe ${v.id}`, what: summarize([v]).split('\n')[0] });
    }
    if (pictured) {
      const picture = await timed('picture', () => s.screenshot());
      writeFileSync(join(ARTIFACTS, `${where.size}-${where.lang}-${theme}-${where.screen.replace(/\s+/g, '-')}.png`), picture);
    }
    shots++;
  }
}

async function chooseLanguage(s, lang, where) {
  await clickCss(s, 'button.lp-pill, button.lp-titlebar, button.lp-row');
  await settle(s, `dialog[open] .lp-option[lang="${lang}"]`);
  if (where) await check(s, { screen: 'language list', ...where, dialog: true });
  await clickCss(s, `dialog[open] .lp-option[lang="${lang}"]`);
  await waitFor(() => s.execute('return document.documentElement.lang === arguments[0]', lang), { what: `the page in ${lang}` });
  await noDialog(s);
}

// One row of SCREENS: reached, settled, checked, closed.
async function visit(s, row, { size, lang }, frame) {
  await timed('reach', async () => {
    if (row.before) await row.before(s);
    if (row.go) {
      await scrollToBottom(s);
      await go(s, ...row.go);
    } else {
      await row.open(s);
    }
  });
  // A row that waits on the program's answer may queue behind a save: a loaded machine needs longer.
  await timed('settle', () => settle(s, row.ready, 60_000));
  const where = { size, lang, screen: row.name, dialog: row.dialog === true, scrolled: row.scrolled === true, over: row.over };
  await check(s, where);
  if (row.after) for (const f of await row.after(s)) found.push({ ...where, theme: lastTheme, ...f });
  if (row.rows && !frame) {
    const rows = await rowsInSight(s, `.screen.list-screen ${row.rows}`, '.tab-wrap');
    if (rows < ROWS_IN_SIGHT) found.push({ ...where, theme: lastTheme, check: 'rows', what: `${rows} rows in sight on opening` });
  }
  if (row.close) await timed('close', () => row.close(s));
}

const matches = (row, f) =>
  row[0] === f.screen && (row[1] === '*' || row[1] === f.size) && (row[2] === '*' || row[2] === f.lang) && (row[3] === '*' || row[3] === f.theme) && row[4] === f.check;

// The walk at one size ('1200x800'), as a test of its own.
export function walkAt(size) {
  const SIZES = [size];
  test(`every screen and dialog at ${size}, three languages and both themes: nothing overlaps, is cut, is out of reach or opens scrolled; axe finds nothing serious`, T, async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const started = Date.now();
    // Pictures need compositing; its GPU painting on the software renderer has
    // crashed the web process in long runs, and painting on the CPU has not.
    const home = makeHome();
    const s = await launch({ env: { ...home.env, ...PICTURES, WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' } });
    try {
      await shown(s, '.screen.onboarding', 'the first-run screen');
      await traceBridge(s);
      for (const size of SIZES) {
        const [w, h] = size.split('x').map(Number);
        await resize(s, w, h);
        for (const lang of LANGUAGES) {
          await chooseLanguage(s, lang, lang === 'en' ? { size, lang, screen: 'language list, first run' } : null);
          await settle(s, '.screen.onboarding');
          await check(s, { size, lang, screen: 'first run' });
        }
        await chooseLanguage(s, 'en');
      }

      await resize(s, 1200, 800);
      await createLocalVault(s, PASSWORD);
      await fillAndReopen(s, fixture());
      // A copy of the vault for the import dialog, read once here.
      IMPORTED.path = join(home.env.HOME, 'older-copy.kelvo');
      const exported = await s.invoke('vault_export_encrypted', { destPath: IMPORTED.path });
      assert.equal(exported.ok, true, JSON.stringify(exported));
      const read = await s.invoke('vault_try_import', { sourcePath: IMPORTED.path, password: PASSWORD });
      assert.equal(read.ok, true, JSON.stringify(read.error));
      IMPORTED.payload = read.value;

      for (const size of SIZES) {
        const [w, h] = size.split('x').map(Number);
        await resize(s, w, h);
        const frame = await s.execute("return document.querySelector('.desktop-shell') !== null");
        for (const lang of LANGUAGES) {
          await go(s, 'settings');
          await settle(s, '.screen.settings-screen, .desktop-shell');
          await chooseLanguage(s, lang, { size, lang });
          for (const row of SCREENS) if (!row.frameOnly || frame) await visit(s, row, { size, lang }, frame);

          // The unlock form, locked and unlocked with the keyboard as a user would.
          await lockWithShortcut(s);
          await settle(s, '#login-unlock');
          await check(s, { size, lang, screen: 'unlock' });
          await clickCss(s, 'button.forgot');
          await settle(s, 'dialog[open]');
          await check(s, { size, lang, screen: 'forgot password', dialog: true });
          await escape(s);
          await unlockVault(s, PASSWORD);
          await settle(s, UNLOCKED);
        }
        // The other languages where their words meet the narrowest boxes.
        if (w > 400) continue;
        for (const lang of NARROW_ONLY) {
          await go(s, 'settings');
          await settle(s, '.screen.settings-screen');
          await chooseLanguage(s, lang);
          for (const screen of ['home', 'list']) {
            await go(s, screen);
            await settle(s, screen === 'home' ? '.screen.home' : '.screen.list-screen');
            await check(s, { size, lang, screen });
          }
          // The generator's copy button holds its longest words.
          await visit(s, genCopiedRow, { size, lang }, false);
        }
      }
    } catch (e) {
      console.log(`--- program output ---\n${s.driver.log.slice(-4000)}`);
      throw e;
    } finally {
      writeFileSync(join(ARTIFACTS, `findings-${size}.json`), JSON.stringify(found, null, 1));
      const trace = await s.execute('return window.__walkTrace ?? []').catch(() => []);
      writeFileSync(join(ARTIFACTS, `bridge-${size}.txt`), trace.join('\n'));
      await s.close().catch((e) => console.log(`closing: ${e.message}`));
    }

    const expand = (row) =>
      (row[1] === '*' ? SIZES : [row[1]]).flatMap((size) =>
        (row[2] === '*' ? LANGUAGES : [row[2]]).flatMap((lang) => (row[3] === '*' ? THEMES : [row[3]]).map((theme) => ({ size, lang, theme }))),
      );
    const fresh = found.filter((f) => !KNOWN.some((row) => matches(row, f)));
    // Another size's rows are its own file's to find.
    const gone = KNOWN.filter((row) => row[1] === '*' || row[1] === size).flatMap((row) =>
      expand(row)
        .filter((at) => !found.some((f) => f.screen === row[0] && f.size === at.size && f.lang === at.lang && f.theme === at.theme && f.check === row[4]))
        .map((at) => `${row[0]} ${at.size} ${at.lang} ${at.theme} ${row[4]} (${row[5]})`),
    );
    const line = (f) => `${f.screen} | ${f.size} | ${f.lang} | ${f.theme} | ${f.check}: ${f.what}`;
    const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;
    console.log(`walk: ${shots} views checked in ${Math.round((Date.now() - started) / 1000)} s`);
    console.log(`walk: time spent ${[...spent].map(([what, ms]) => `${what} ${seconds(ms)}`).join(', ')}`);
    assert.deepEqual(fresh.map(line), [], 'findings not in KNOWN');
    assert.deepEqual(gone, [], 'known findings that no longer occur (remove their rows)');
  });
}
