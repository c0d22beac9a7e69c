// The desktop bench's hold on the page: the frame's size and stable hooks, the
// frame probe as installed on the list column, and the steps' waits, each run
// inside the page.
import { arm, installProbe, settle as settleProbe } from '../lib/probe.mjs';

export const WIDTH = 1200;
export const HEIGHT = 800;
const QUIET_MS = 150; // a step is over once the frame stayed unchanged this long
const WAIT_MS = 25_000; // inside the driver's 30 s limit for one script
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The frame's stable hooks: its global classes.
export const SEL = {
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

// Installed once per window: the frame probe on the list column, quiet once
// the whole frame has been still for QUIET_MS. After a measured input's task
// the style and layout it left to do are forced (the frame would do the same
// work a little later) and the nodes it changed in the column counted; each
// record notes the column's rows and elements.
export const install = async (s) => {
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
export const exists = (s, css) => s.execute('return document.querySelector(arguments[0]) !== null', css);

// Every waiting step waits inside the page, one driver command each: each
// command leaves a few kB in the web process for good (about 6 MB a thousand
// here), so polling over the driver would put the bench's own cost into the
// memory figures.
export const timedOut = (what) => new Error(`timed out waiting for ${what}`);

// The next finished record of the frame probe.
export async function takeOne(s, what) {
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
export async function until(s, body, what, ...args) {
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
export const saved = (s) =>
  until(s, 'const v = window.__KELVO_STORES__.vaultStore; return !v.hasUnsavedChanges && !v.saveInFlight;', 'the save to end');

export const settle = (s, quiet = QUIET_MS) => settleProbe(s, quiet);

// An element a script finds, as a WebDriver element id (null when none).
export async function element(s, script, ...args) {
  const ref = await s.execute(script, ...args);
  return ref ? ref[ELEMENT] : null;
}

// A click measured from its event to the list column drawn.
export async function clickMeasured(s, el, css, tag) {
  await arm(s, 'click', css, tag);
  await s.click(el);
  return takeOne(s, `the frame after ${tag}`);
}
