// Steps the desktop-frame end-to-end files share: a vault created at
// 1200 × 800, filled with a known set of entries, notes and categories through
// the page's own bridge and read back by the store on the next unlock; keys
// pressed as chords; the sidebar, list column and panes read by their classes.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { lockWithShortcut, shown, typeInto } from './flows.mjs';
import { KEY, waitFor } from './wd.mjs';

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const KEYS = { ...KEY, enter: '\uE007', escape: '\uE00C', tab: '\uE004', up: '\uE013', down: '\uE015', backspace: '\uE003', pause: '\uE00B' };
export const FRAME = '.desktop-shell';
export const PASSWORD = 'Zq8!vR2#pL5@xW-desktop';
// WebKit never answers a screenshot request while compositing is disabled (run.sh disables it).
export const PICTURES = { WEBKIT_DISABLE_COMPOSITING_MODE: '0' };

const HOUR = 3_600_000;

export const CATEGORIES = [
  { id: 'c-bank', label: 'Banking', color: 'cat-blue' },
  { id: 'c-work', label: 'Work', color: 'cat-green' },
  { id: 'c-travel', label: 'Travel', color: 'cat-amber' },
];

// name, user, url, password, strength, fav, cat, hours since last use
const ROWS = [
  ['Alpha Mail', 'alice@example.com', 'mail.alpha.test', 'Tr0ub4dor&3-horse-battery', 'good', true, 'c-work', 1],
  ['Bank One', 'alice', 'bank.one.test', 'abc', 'weak', false, 'c-bank', 9],
  ['Bravo Shop', 'bravo-user', 'shop.bravo.test', 'Summer2024', 'mid', true, null, 3],
  ['Charlie Wiki', 'charlie', 'wiki.charlie.test', 'correct-horse-staple-9', 'good', false, 'c-work', 4],
  ['Delta Air', 'delta@example.com', 'air.delta.test', 'Fly-Delta-77-Sky!', 'good', false, null, 2],
  ['Echo Bank', 'echo', 'bank.echo.test', 'password1', 'weak', false, 'c-bank', 5],
  ['Foxtrot Git', 'fox', 'git.foxtrot.test', 'Kj8#mPq2$vLx9!nR', 'good', true, 'c-work', 12],
  ['Golf Club', 'golfer', 'club.golf.test', '', 'weak', false, null, 6],
  ['Hotel Stay', 'guest', 'stay.hotel.test', 'Hotel-Guest-2025-Key', 'good', false, null, 7],
  ['India Cloud', 'root@india.test', 'cloud.india.test', 'Zx9!Zx9!Zx9!Zx9!', 'good', false, 'c-work', 8],
];

export const NOTES = [
  { id: 'n-recovery', title: 'Recovery codes', text: '1111-2222\n3333-4444', cat: 'c-work' },
  { id: 'n-wifi', title: 'Wifi at home', text: 'SSID kelvo / pass sunflower', cat: null },
  { id: 'n-pin', title: 'Locker PIN', text: '4711', cat: null },
];

export function fixture(now = Date.now()) {
  const entries = ROWS.map(([name, user, url, password, strength, fav, cat, hours], i) => ({
    id: `e-${i}`, name, user, url, password, strength, fav, cat, used: now - hours * HOUR,
    color: 'fc-azure', email: '', phone: '', notes: '', securityQuestions: [], customFields: [],
  }));
  const notes = NOTES.map((n, i) => ({ ...n, created: now - (i + 1) * HOUR, used: now - (i + 1) * HOUR }));
  return { entries, notes, categories: CATEGORIES };
}

// What the sidebar should count for the fixture, computed by the rules the frame follows.
export function expectedCounts({ entries, notes, categories }) {
  const recent = Math.min(6, entries.length);
  return {
    all: entries.length,
    fav: entries.filter((e) => e.fav).length,
    weak: entries.filter((e) => e.password !== '' && e.strength !== 'good').length,
    recent,
    uncategorized: entries.filter((e) => !e.cat).length,
    byCategory: Object.fromEntries(categories.map((c) => [c.label, entries.filter((e) => e.cat === c.id).length])),
    notesAll: notes.length,
    notesByCategory: Object.fromEntries(
      categories.filter((c) => notes.some((n) => n.cat === c.id)).map((c) => [c.label, notes.filter((n) => n.cat === c.id).length]),
    ),
    notesUncategorized: notes.filter((n) => !n.cat).length,
  };
}

export async function resize(s, width, height) {
  await s.cmd('POST', '/window/rect', { width, height });
  await waitFor(async () => (await s.execute('return [window.innerWidth, window.innerHeight]')).join('x') === `${width}x${height}`, {
    what: `the page to be ${width} × ${height}`,
  });
  // The size is read at once, but the layout's media queries report their
  // change in the next rendering step: wait for it, or the old layout's
  // elements may still be found and then swapped out under a click.
  await s.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
}

// Key chords as the keyboard sends them: modifiers down, the key, all up again.
export async function chord(s, ...keys) {
  await s.cmd('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))],
      },
    ],
  });
  await s.cmd('DELETE', '/actions');
}

// Presses Pause, which nothing binds, and waits until the page has seen it:
// the page handles keys one after another, so every key pressed before has
// been handled by then, with what it changed on the page.
export async function keysHandled(s) {
  const seen = () => s.execute('return window.__e2ePauses ?? null');
  if ((await seen()) === null) {
    await s.execute(
      "window.__e2ePauses = 0; window.addEventListener('keydown', (e) => { if (e.key === 'Pause') window.__e2ePauses++; }, true);",
    );
  }
  const before = await seen();
  await chord(s, KEYS.pause);
  await waitFor(async () => (await seen()) > before, { what: 'the page to handle the keys pressed before' });
}

export const ref = (id) => ({ [ELEMENT]: id });

export async function clickEl(s, id) {
  await s.execute("arguments[0].scrollIntoView({ block: 'nearest' })", ref(id));
  await s.click(id);
}

export const clickCss = async (s, css) => clickEl(s, await s.find(css));

// The element matching `css` whose own label (its text without the `.count`
// and key hints) is `label`.
export async function byLabel(s, css, label) {
  const found = await waitFor(
    () =>
      s.execute(
        `const [css, label] = arguments;
         const own = (el) => { const c = el.cloneNode(true); c.querySelectorAll('.count, .ds-kbd, kbd').forEach((x) => x.remove()); return c.textContent.replace(/\\s+/g, ' ').trim(); };
         return [...document.querySelectorAll(css)].find((el) => own(el) === label) ?? null;`,
        css,
        label,
      ),
    { what: `${css} labelled ${JSON.stringify(label)}` },
  );
  return Object.values(found)[0];
}

export const clickLabel = async (s, css, label) => clickEl(s, await byLabel(s, css, label));
export const textOf = (s, css) => s.execute('return document.querySelector(arguments[0])?.textContent.replace(/\\s+/g, " ").trim() ?? null', css);
export const textsOf = (s, css) => s.execute('return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent.replace(/\\s+/g, " ").trim())', css);

// The sidebar as [view, label, count] in order, counts as shown ('' when none).
export const sideItems = (s) =>
  s.execute(
    `return [...document.querySelectorAll('.ds-side-item')].map((el) => [
       el.dataset.view ?? '',
       el.querySelector('.label')?.textContent.trim() ?? '',
       el.querySelector('.count')?.textContent.trim() ?? '',
     ]);`,
  );

export const currentView = (s) => s.execute("return document.querySelector('.ds-side-item.on')?.dataset.view ?? null");

// Chooses a sidebar view by its value ("all", "fav", "notes:all", "category:<id>"…).
export async function selectView(s, view) {
  await clickCss(s, `.ds-side-item[data-view="${view}"]`);
  await waitFor(async () => (await currentView(s)) === view, { what: `the view ${view}` });
}

// Names of the list column's rows, in order.
export const rowNames = (s) =>
  s.execute(
    `return [...document.querySelectorAll('.ds-list-col .ds-row')].map((r) =>
       (r.querySelector('.nm') ?? r.querySelector('.name') ?? r).textContent.replace(/\\s+/g, ' ').trim());`,
  );

export const store = (s, what) => s.execute(`return JSON.parse(JSON.stringify(window.__KELVO_STORES__.vaultStore.${what}))`);

export async function saved(s) {
  await waitFor(() => s.execute('return window.__KELVO_STORES__.vaultStore.hasUnsavedChanges === false'), {
    what: 'the vault to hold no unsaved change',
  });
}

// The payload as the file on disk holds it now, decrypted by the native side.
export async function onDisk(s, password = PASSWORD) {
  const r = await s.invoke('vault_unlock', { password });
  if (!r.ok) throw new Error(`reading the vault back failed: ${JSON.stringify(r.error)}`);
  return r.value.payload;
}

// Writes the fixture into the open vault's file, then locks and unlocks so the
// store reads it as any start would.
export async function fillAndReopen(s, data, password = PASSWORD) {
  const r = await s.executeAsync(
    `const [password, data] = arguments;
     const done = arguments[arguments.length - 1];
     const ipc = window.__KELVO_IPC__;
     ipc.invoke('vault_unlock', { password })
       .then((r) => ipc.invoke('vault_save', { data: { ...r.payload, entries: data.entries, notes: data.notes,
         settings: { ...r.payload.settings, categories: data.categories, fetchFavicons: false, checkBreaches: false } } }))
       .then(() => done({ ok: true }), (e) => done({ ok: false, error: String(e) }));`,
    password,
    data,
  );
  if (!r.ok) throw new Error(`filling the vault failed: ${r.error}`);
  await lockWithShortcut(s);
  await unlockToFrame(s, password);
}

export async function unlockToFrame(s, password = PASSWORD) {
  await shown(s, '#login-unlock', 'the unlock form');
  await typeInto(s, '#login-unlock', password);
  await s.click(await s.find('.screen.login button[type="submit"]'));
  await shown(s, FRAME, 'the desktop frame');
}

// From the first-run screen at 1200 × 800: a local vault, ending in the frame.
export async function createVaultToFrame(s, password = PASSWORD) {
  await shown(s, '.screen.onboarding', 'the first-run screen');
  await s.click(await s.find('button.option.local'));
  await shown(s, '#login-new', 'the create form');
  await typeInto(s, '#login-new', password);
  await typeInto(s, '#login-confirm', password);
  await waitFor(() => s.execute("return document.querySelector('.screen.login button[type=\"submit\"]').disabled === false"), {
    what: 'the create button to enable',
  });
  await s.click(await s.find('.screen.login button[type="submit"]'));
  await shown(s, FRAME, 'the desktop frame');
}

export async function picture(s, dir, name) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), await s.screenshot());
}
