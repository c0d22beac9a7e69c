// The entries bench's hold on the page: the screens' stable hooks and the
// queries typed, the frame probe as installed on the whole page, the waits,
// a keystroke measured, a frame record's parts, and the bare input beside.
import { arm, disarm, installProbe, settle as settleProbe, take } from '../lib/probe.mjs';
import { UNLOCKED } from '../../tests/e2e/flows.mjs';
import { waitFor } from '../../tests/e2e/wd.mjs';

export const QUIET_MS = 150; // a step is over once the DOM stayed unchanged this long
export const PASSWORD = 'Zq8!vR2#pL5@xW-bench';

// The screens' stable hooks: classes, roles and accessible names.
export const SEL = {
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
export const QUERIES = ['github', 'bank', 'maria', 'amazon.co', '4242', 'AWS_SEC', 'zzqx'];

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

export const install = async (s) => {
  await installProbe(s, { ignore: '#entries-bench-bare-box', quiet: QUIET_MS });
  await s.execute(EXTEND);
};

export const exists = (s, css) => s.execute('return document.querySelector(arguments[0]) !== null', css);
export const shown = (s, css, what = css, timeout = 30_000) => waitFor(() => exists(s, css), { what, timeout, interval: 20 });

// Until the page has drawn QUIET_MS without a DOM change.
export const settle = (s) => settleProbe(s, QUIET_MS);

// Types text one key at a time into the field, each key measured.
export async function typeMeasured(s, css, tag, text) {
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

// The floor beside the search and the editor (bench/lib/bare.mjs): a plain
// input of the same size in the same page, above everything else.
export const BARE = {
  box: 'entries-bench-bare-box',
  boxStyle: 'position:fixed;left:8px;top:8px;z-index:2147483647;',
  input: 'entries-bench-bare',
  inputStyle: 'width:200px;font:16px sans-serif;',
};

// After the screen's element exists: the wait for its first frame (other
// tasks), and that frame's own style, layout and paint (its animation
// callback until a timer queued from it runs).
export function split(r) {
  const f = r.frames.find(([st]) => st >= r.mounted) ?? r.frames.at(-1);
  return { rest: r.taskEnd - r.mounted, beforeFrame: f[0] - r.mounted, frame: f[1] - f[0] };
}

// The end of the first frame whose animation callback ran at or after t.
export function framesAfter(rec, t) {
  const f = rec.frames.find(([s]) => s >= t) ?? rec.frames.at(-1);
  return f[1];
}
