// The measured inputs, each with its floor: a view chosen in the sidebar, a
// character typed into the column's filter, Pin pressed in the detail pane.
import { addBare, removeBare } from '../lib/bare.mjs';
import { arm, disarm } from '../lib/probe.mjs';
import { clickMeasured, element, exists, saved, SEL, settle, takeOne, until } from './frame.mjs';

// Sidebar views in the order they are chosen, each found by its view name
// (data-view) or else by its label (English texts, the categories' own
// labels); each round runs through them once.
const VIEWS = (cats) => [
  ['all', 'All entries'], ['fav', 'Pinned'], ['weak', 'Needs review'], ['recent', 'Recent'],
  [`category:${cats[0].id}`, cats[0].label], [`category:${cats[4].id}`, cats[4].label],
  ['category:none', 'Uncategorized'], ['notes:all', 'All notes'],
];
export const ALL = ['all', 'All entries'];
// Queries typed one character at a time into the column's filter (name, user
// name, address; untrimmed): names, a user, an address, one that finds nothing.
const QUERIES = ['github', 'bank', 'maria', 'amazon.co', 'zzqx'];
const PINS = 5; // rows pinned and unpinned again

// The floor of an input (bench/lib/bare.mjs): a plain input and a plain
// button in the same page, outside the list column (each timed to the next
// frame), put in over the frame only while they are measured, so the frame's
// own steps never draw them. The button's click changes its own text.
const BARE = {
  box: 'desktop-bench-bare',
  boxStyle: 'position:fixed;left:8px;bottom:8px;z-index:2147483647;display:flex;gap:4px;background:#fff;',
  input: 'desktop-bench-bare-input',
  inputStyle: 'width:160px;font:13px sans-serif;',
  button: 'desktop-bench-bare-button',
  buttonStyle: 'font:13px sans-serif;min-width:40px;',
};

// `turn` with the bare input and button in the page, then without them again.
async function withBare(s, turn) {
  await addBare(s, BARE);
  await settle(s);
  try {
    await turn();
  } finally {
    await removeBare(s, BARE);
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

export async function chooseView(s, [view, label], tag, out) {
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

export async function viewRun(s, cats, o, out) {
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

export async function filterRun(s, out) {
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

export async function pinRun(s, out) {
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
