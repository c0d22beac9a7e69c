// The walk's layout checks, measured by the page itself: every visible text
// box and control of the front-most layer (an open modal dialog, or the whole
// page) with the part of it that its clipping containers and the window let
// show. Six checks, each answering a list of findings:
//   overlap   — two text boxes or controls, neither inside the other, drawn on
//               the same spot (content passing under a fixed or sticky bar of
//               a scrolling screen is not counted: it scrolls out again);
//   cut       — a box clipped by a container that does not scroll (a
//               deliberate ellipsis or line clamp is not a cut);
//   offscreen — a control outside the window that no scrolling brings in
//               (sideways, above, or a dialog's own control below its card);
//   covers    — a toast or notice (the selector passed in) drawn over a control;
//   top       — a scrolling part of the screen that does not start at its top;
//   word      — a word broken across two lines between two letters, with no
//               hyphen drawn (a soft hyphen at the break draws one; text that
//               the engine may hyphenate itself is left out), in the narrow
//               boxes of capitals (WORD_BOXES) where long words meet them.

// Scrolling parts that keep their position across screens by design: the
// frame's sidebar and list column stay while the pane beside them changes.
const KEEPS_POSITION = '.ds-side, .ds-list-col';

// The tab bar's labels and the home strip's: capitals in boxes some 60 px wide.
const WORD_BOXES = '.tab-wrap, .metric-label';

const MEASURE = `
const [keeps, over, wordBoxes] = arguments;
const vw = window.innerWidth;
const vh = window.innerHeight;
const modals = [...document.querySelectorAll('dialog[open]')].filter((d) => d.matches(':modal'));
const scope = modals.at(-1) ?? document.querySelector('.ds-modal-backdrop') ?? document.body;
const CONTROL = 'button, a[href], input:not([type="hidden"]), select, textarea, [role="button"], [role="switch"], [role="tab"], [role="link"], [role="option"], [role="checkbox"], [role="radio"], [role="slider"], [tabindex]:not([tabindex="-1"])';
const styles = new Map();
const style = (el) => { let s = styles.get(el); if (!s) { s = getComputedStyle(el); styles.set(el, s); } return s; };
// Whole characters only: half of a surrogate pair would not survive the trip back.
const cut = (text) => Array.from(text).slice(0, 40).join('');
const describe = (el) => {
  const cls = [...el.classList].slice(0, 3).join('.');
  const text = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || '').replace(/\\s+/g, ' ').trim();
  return el.tagName.toLowerCase() + (cls ? '.' + cls : '') + (text ? ' "' + cut(text) + '"' : '');
};
const scrolls = (s, axis) => /auto|scroll/.test(axis === 'x' ? s.overflowX : s.overflowY);
const clips = (s, axis) => (axis === 'x' ? s.overflowX : s.overflowY) !== 'visible';
const visibleEl = (el) =>
  el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) && !el.closest('[inert]');
const documentScrolls = document.scrollingElement.scrollHeight > vh + 1;

// What of rect r its clipping ancestors let show, which of them cut it and
// whether it sits in something that scrolls; fixed boxes leave their ancestors' clips.
function clipOf(el, r, fromSelf) {
  let box = { l: r.left, t: r.top, r: r.right, b: r.bottom };
  const cutters = [];
  let scroller = null;
  let inScroller = false;
  let scrollsX = false;
  let fixed = false;
  let layer = null;
  let tiny = false;
  for (let a = fromSelf ? el : el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    const s = style(a);
    if (s.position === 'fixed' || s.position === 'sticky') layer ??= a;
    const cx = clips(s, 'x');
    const cy = clips(s, 'y');
    if (cx || cy) {
      const ar = a.getBoundingClientRect();
      if (ar.width <= 2 || ar.height <= 2) tiny = true;
      const pl = ar.left + a.clientLeft;
      const pt = ar.top + a.clientTop;
      const pr = pl + a.clientWidth;
      const pb = pt + a.clientHeight;
      const before = { ...box };
      if (cx) { box.l = Math.max(box.l, pl); box.r = Math.min(box.r, pr); }
      if (cy) { box.t = Math.max(box.t, pt); box.b = Math.min(box.b, pb); }
      const sx = scrolls(s, 'x') && a.scrollWidth > a.clientWidth + 1;
      const sy = scrolls(s, 'y') && a.scrollHeight > a.clientHeight + 1;
      // The body's scrolling is the page's own when it passes to the viewport: its scrollTop stays 0.
      if (sx || sy) { inScroller = true; scroller ??= a === document.body && style(document.documentElement).overflowY === 'visible' ? document.scrollingElement : a; }
      if (sx) scrollsX = true;
      const cutX = cx && !scrolls(s, 'x') && (before.l < pl - 1 || before.r > pr + 1);
      const cutY = cy && !scrolls(s, 'y') && (before.t < pt - 1 || before.b > pb + 1);
      const ellipsis = s.textOverflow === 'ellipsis' || s.webkitLineClamp !== 'none' && s.webkitLineClamp !== undefined && s.webkitLineClamp !== '';
      if ((cutX || cutY) && !ellipsis && box.r > box.l && box.b > box.t) cutters.push(a);
    }
    if (s.position === 'fixed') { fixed = true; break; }
  }
  // The page's own scrolling moves everything but what is fixed.
  if (!fixed && documentScrolls) { inScroller = true; scroller ??= document.scrollingElement; }
  return { box, cutters, inScroller, scroller, scrollsX, layer, tiny };
}

const items = [];
for (const el of scope.querySelectorAll(CONTROL)) {
  if (!visibleEl(el)) continue;
  const r = el.getBoundingClientRect();
  if (r.width < 2 || r.height < 2) continue;
  items.push({ el, kind: 'control', rects: [r], ...clipOf(el, r, false) });
}
const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  if (!n.data.trim()) continue;
  const el = n.parentElement;
  if (!el || el.closest('script, style, template, option, svg') || !visibleEl(el)) continue;
  const range = document.createRange();
  range.selectNodeContents(n);
  // A line's box is its line height, which a large font's own box may exceed.
  const lh = parseFloat(style(el).lineHeight);
  const rects = [...range.getClientRects()]
    .filter((r) => r.width >= 2 && r.height >= 2)
    .map((r) => (lh > 0 && lh < r.height ? new DOMRect(r.x, r.y + (r.height - lh) / 2, r.width, lh) : r));
  if (rects.length === 0) continue;
  const all = range.getBoundingClientRect();
  items.push({ el, node: n, kind: 'text', text: cut(n.data.trim()), rects, ...clipOf(el, all, true) });
}

const label = (it) => (it.kind === 'text' ? 'text "' + it.text + '" in ' : '') + describe(it.el);
const findings = [];
const shown = (it, r) => ({
  l: Math.max(r.left, it.box.l, 0), t: Math.max(r.top, it.box.t, 0),
  r: Math.min(r.right, it.box.r, vw), b: Math.min(r.bottom, it.box.b, vh),
});
for (const it of items) it.parts = it.tiny ? [] : it.rects.map((r) => shown(it, r)).filter((p) => p.r - p.l > 1 && p.b - p.t > 1);

// overlap
const live = items.filter((it) => it.parts.length > 0);
const related = (a, b) => a.el === b.el || a.el.contains(b.el) || b.el.contains(a.el);
for (let i = 0; i < live.length; i++) {
  for (let j = i + 1; j < live.length; j++) {
    const a = live[i];
    const b = live[j];
    if (related(a, b)) continue;
    // Content under a bar of a scrolling screen scrolls out from under it.
    if (a.layer !== b.layer && (a.inScroller || b.inScroller)) continue;
    // The letter index floats in the room the list's rows keep free at their right:
    // it may lie over a row's box, not over what the row shows.
    const floats = (x, y) => x.el.closest('.azindex') && y.kind === 'control' && y.el.matches('.entry-row, .note-row');
    if (floats(a, b) || floats(b, a)) continue;
    // A text's box is its font's full height, which a tight line height lets
    // reach into the line above or below: only more than a fifth of it counts.
    const text = a.kind === 'text' || b.kind === 'text';
    let hit = null;
    for (const p of a.parts) for (const q of b.parts) {
      const w = Math.min(p.r, q.r) - Math.max(p.l, q.l);
      const h = Math.min(p.b, q.b) - Math.max(p.t, q.t);
      const least = text ? Math.max(1.5, 0.2 * Math.min(p.b - p.t, q.b - q.t)) : 1.5;
      if (w > 1.5 && h > least) hit = [Math.round(w), Math.round(h)];
    }
    if (hit) findings.push({ check: 'overlap', what: label(a) + ' and ' + label(b) + ' (' + hit.join('×') + ' px)' });
  }
}

// covers
for (const o of over ? document.querySelectorAll(over) : []) {
  if (!visibleEl(o)) continue;
  const r = o.getBoundingClientRect();
  for (const it of live) {
    // As for a bar, a control in a part that scrolls can be brought out from under it.
    if (it.kind !== 'control' || o.contains(it.el) || it.el.contains(o) || it.inScroller) continue;
    const hit = it.parts.some((p) => Math.min(p.r, r.right) - Math.max(p.l, r.left) > 1.5 && Math.min(p.b, r.bottom) - Math.max(p.t, r.top) > 1.5);
    if (hit) findings.push({ check: 'covers', what: describe(o) + ' covers ' + describe(it.el) });
  }
}

// cut
for (const it of items) {
  if (it.tiny || it.cutters.length === 0) continue;
  findings.push({ check: 'cut', what: label(it) + ' cut by ' + describe(it.cutters[0]) });
}

// offscreen
const inDialog = scope !== document.body;
for (const it of items) {
  if (it.kind !== 'control' || it.tiny) continue;
  const r = it.rects[0];
  const clippedAway = it.box.r - it.box.l <= 1 || it.box.b - it.box.t <= 1;
  if (clippedAway && it.cutters.length === 0) continue; // scrolled out of a scroller
  const sideways = (r.left < -1 || r.right > vw + 1) && !it.scrollsX;
  const above = r.bottom <= 0 && !(it.scroller && it.scroller.scrollTop > 0);
  // A dialog's controls lie within its card: only an inner list may hold them below the window.
  const belowDialog = inDialog && r.top >= vh - 1 && (it.scroller === null || it.scroller === scope || it.scroller === document.scrollingElement);
  const belowScreen = !inDialog && r.top >= vh - 1 && !it.inScroller;
  if (sideways || above || belowDialog || belowScreen) {
    const where = sideways ? 'beside the window' : above ? 'above the window' : 'below the window';
    findings.push({ check: 'offscreen', what: describe(it.el) + ' ' + where + ' at ' + Math.round(r.left) + ',' + Math.round(r.top) });
  }
}

// word
const letter = /\\p{L}/u;
const piece = document.createRange();
for (const it of items) {
  if (it.kind !== 'text' || it.rects.length < 2 || it.parts.length === 0 || !it.el.closest(wordBoxes) || style(it.el).hyphens === 'auto') continue;
  const data = it.node.data;
  let last = '';
  let lastBox = null;
  for (let i = 0; i < data.length; ) {
    const ch = String.fromCodePoint(data.codePointAt(i));
    piece.setStart(it.node, i);
    piece.setEnd(it.node, i + ch.length);
    // A letter just after a break may also answer an empty box at the line's end.
    const box = [...piece.getClientRects()].reduce((a, b) => (a === null || b.width > a.width ? b : a), null);
    if (box && box.width > 0) {
      const newLine = lastBox !== null && box.top >= lastBox.top + lastBox.height / 2;
      if (newLine && letter.test(last) && letter.test(ch)) {
        findings.push({ check: 'word', what: label(it) + ' broken at "' + cut(data.slice(Math.max(0, i - 12), i) + '/' + data.slice(i, i + 12)) + '"' });
        break;
      }
      lastBox = box;
    }
    last = ch;
    i += ch.length;
  }
}

// top
// Only the front-most layer: a form kept under the generator keeps its place.
const scrollers = [...(scope === document.body ? [document.scrollingElement] : []), ...scope.querySelectorAll('*')].filter((el) => {
  if (el !== document.scrollingElement && (!scrolls(style(el), 'y') || el.scrollHeight <= el.clientHeight + 1)) return false;
  return !(el !== document.scrollingElement && el.closest(keeps));
});
for (const el of scrollers) {
  if (el.scrollTop > 1) findings.push({ check: 'top', what: (el === document.scrollingElement ? 'the page' : describe(el)) + ' opens at scrollTop ' + Math.round(el.scrollTop) });
}
return JSON.stringify(findings);
`;

// Every finding of the checks on the page as it is now; `over` names the
// toasts or notices that must leave every control in view.
export async function layoutFindings(s, over = null) {
  return JSON.parse(await s.execute(MEASURE, KEEPS_POSITION, over, WORD_BOXES));
}

// Scrolls every part of the screen that scrolls to its bottom, as a user who
// read to the end would leave it: the next screen must not start there.
export function scrollToBottom(s) {
  return s.execute(
    `const keeps = arguments[0];
     for (const el of [document.scrollingElement, ...document.querySelectorAll('*')]) {
       if (el !== document.scrollingElement && (el.closest(keeps) || !/auto|scroll/.test(getComputedStyle(el).overflowY))) continue;
       el.scrollTop = el.scrollHeight;
     }`,
    KEEPS_POSITION,
  );
}

// How many of the list's rows are wholly in sight: below the window's top
// and above the bar that floats over the list's bottom (its blur and fade
// hide what passes under it).
export function rowsInSight(s, rowCss, barCss) {
  return s.execute(
    `const [rowCss, barCss] = arguments;
     const floor = Math.min(document.querySelector(barCss)?.getBoundingClientRect().top ?? innerHeight, innerHeight);
     return [...document.querySelectorAll(rowCss)].filter((row) => {
       const r = row.getBoundingClientRect();
       return r.height > 0 && r.top >= 0 && r.bottom <= floor + 0.5;
     }).length;`,
    rowCss,
    barCss,
  );
}
