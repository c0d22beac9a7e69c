// The in-page frame probe the page benchmarks time their steps with, run in
// the page through WebDriver. Installed once per window as window.__benchProbe:
//   - the last DOM change inside a scope (a selector; the whole document
//     without one) and anywhere, leaving out what matches `ignore`, with the
//     nodes added and removed inside the scope;
//   - follow(rec, onDone, quiet): frames from rec.t0 on, each frame's
//     animation callback ("start") and a timer queued from it, which runs once
//     that frame is drawn ("end"), until the page has been quiet for `quiet`
//     ms (the scope only with `quietInScope`) or 20 s have passed. Then
//     rec.first is the end of the first frame, rec.changed whether the scope
//     changed, rec.drawn the end of the first frame after its last change (the
//     first frame without one), rec.drawnAll the same for the last change
//     anywhere, rec.render that frame's start to end, rec.frames every
//     [start, end] (finish(rec) runs then);
//   - an armed input: a click on an element inside `css`, or keystrokes into
//     a field matching it (timed from the input event, with the keydown in
//     rec.down), each followed into `done`; rec.handled is a timer after the
//     input's task (onHandled(rec) runs there); `count` holds the nodes added
//     and removed inside the scope since, and the elements they carried
//     (built, dropped: a whole row counts every element in it);
//   - until(cond, done): done(hit, drawn) with the time cond first held
//     (checked on each DOM change) and the end of the frame that shows it.
import { waitFor } from '../../tests/e2e/wd.mjs';

// until(cond, done) on its own, for a page that wants no probe beside it:
// answers the check, for a caller that has more moments to check at.
export const UNTIL = `(cond, done) => {
    let hit = null;
    const mo = new MutationObserver(() => check());
    const check = () => {
      if (hit !== null || !cond()) return;
      hit = performance.now();
      mo.disconnect();
      requestAnimationFrame(() => setTimeout(() => done(hit, performance.now()), 0));
    };
    mo.observe(document, { childList: true, subtree: true, characterData: true, attributes: true });
    check();
    return check;
  }`;

const INSTALL = `
  if (window.__benchProbe) return true;
  const { scope, ignore, quiet, quietInScope } = arguments[0];
  const zero = () => ({ added: 0, removed: 0, built: 0, dropped: 0, layoutMs: 0, layouts: 0 });
  // The elements a node added or removed carries with it, itself included.
  const elements = (nodes) => {
    let n = 0;
    for (const x of nodes) if (x instanceof Element) n += 1 + x.getElementsByTagName('*').length;
    return n;
  };
  const b = (window.__benchProbe = { last: 0, lastAll: 0, done: [], armed: null, cur: null, quiet, count: zero(), onHandled: null, finish: null });
  const el = (n) => (n instanceof Element ? n : n && n.parentElement);
  const ignored = (n) => ignore !== null && (el(n)?.closest(ignore) ?? null) !== null;
  const inScope = (n) => scope === null || (el(n)?.closest(scope) ?? null) !== null;
  const holds = (n) => scope !== null && n instanceof Element && (n.matches(scope) || n.querySelector(scope) !== null);
  new MutationObserver((list) => {
    const t = performance.now();
    let any = false;
    let inside = false;
    for (const m of list) {
      if (ignored(m.target)) continue;
      any = true;
      if (inScope(m.target)) {
        inside = true;
        b.count.added += m.addedNodes.length;
        b.count.removed += m.removedNodes.length;
        b.count.built += elements(m.addedNodes);
        b.count.dropped += elements(m.removedNodes);
      } else for (const n of [...m.addedNodes, ...m.removedNodes]) if (holds(n)) { inside = true; b.count.added += 1; }
    }
    if (any) b.lastAll = t;
    if (inside) b.last = t;
  }).observe(document, { childList: true, subtree: true, characterData: true, attributes: true });
  const frameAfter = (frames, t) => (frames.find(([s]) => s >= t) ?? frames.at(-1))[1];
  b.follow = (rec, onDone, quiet = b.quiet) => {
    const frames = (rec.frames = []);
    const tick = () => requestAnimationFrame(() => {
      const start = performance.now();
      setTimeout(() => {
        const end = performance.now();
        frames.push([start, end]);
        const since = Math.max(b.last, rec.t0, quietInScope ? 0 : b.lastAll);
        if ((end - since >= quiet && frames.length >= 2) || end - rec.t0 > 20000) {
          rec.first = frames[0][1];
          rec.changed = b.last > rec.t0;
          rec.drawn = rec.changed ? frameAfter(frames, b.last) : rec.first;
          rec.drawnAll = b.lastAll > rec.t0 ? frameAfter(frames, b.lastAll) : rec.first;
          const f = frames.find(([s]) => s >= b.last) ?? frames.at(-1);
          rec.render = f[1] - f[0];
          b.finish?.(rec);
          onDone(rec);
        } else tick();
      }, 0);
    });
    tick();
  };
  b.start = (rec) => {
    rec.t0 = performance.now();
    b.count = zero();
    setTimeout(() => {
      rec.handled = performance.now();
      b.onHandled?.(rec);
    }, 0);
    b.follow(rec, (r) => b.done.push(r));
  };
  document.addEventListener('click', (e) => {
    const a = b.armed;
    if (!a || a.kind !== 'click' || !(e.target instanceof Element) || !e.target.closest(a.css)) return;
    b.armed = null;
    b.start({ tag: a.tag });
  }, { capture: true });
  document.addEventListener('keydown', (e) => {
    const a = b.armed;
    if (a && a.kind === 'key' && e.target instanceof Element && e.target.matches(a.css)) b.cur = { tag: a.tag, down: performance.now() };
  }, { capture: true });
  document.addEventListener('input', (e) => {
    const rec = b.cur;
    if (!rec || !b.armed || !(e.target instanceof Element) || !e.target.matches(b.armed.css)) return;
    b.cur = null;
    rec.len = e.target.value.length;
    b.start(rec);
    rec.input = rec.t0;
  }, { capture: true });
  b.until = ${UNTIL};
  return true;`;

// Installs the probe in the window once.
export const installProbe = (s, { scope = null, ignore = null, quiet = 150, quietInScope = false } = {}) =>
  s.execute(INSTALL, { scope, ignore, quiet, quietInScope });

// The next input on an element inside css (a click) or into a field matching it (keys).
export const arm = (s, kind, css, tag) => s.execute('window.__benchProbe.armed = { kind: arguments[0], css: arguments[1], tag: arguments[2] };', kind, css, tag);
export const disarm = (s) => s.execute('window.__benchProbe.armed = null;');

// The oldest record the probe has finished, once there is one.
export async function take(s, what, timeout = 30_000) {
  await waitFor(() => s.execute('return window.__benchProbe.done.length > 0;'), { what, timeout, interval: 10 });
  return s.execute('return window.__benchProbe.done.shift();');
}

// Until the page has drawn `quiet` ms without a DOM change (the probe's own pace without one).
export const settle = (s, quiet = null) =>
  s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const b = window.__benchProbe;
     b.follow({ t0: performance.now() }, () => done(true), arguments[0] ?? b.quiet);`,
    quiet,
  );

// vault_unlock alone, and the same followed by the next frame the page
// draws: no view can be shown sooner than that.
export async function bridgeUnlock(s, password) {
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const t0 = performance.now();
     window.__KELVO_IPC__.invoke('vault_unlock', { password: arguments[0] }).then(
       () => {
         const dt = performance.now() - t0;
         requestAnimationFrame(() => setTimeout(() => {
           const withFrame = performance.now() - t0;
           window.__KELVO_IPC__.invoke('vault_lock', {}).then(() => done({ ok: true, dt, withFrame }));
         }, 0));
       },
       (error) => done({ ok: false, error: String(error?.message ?? JSON.stringify(error)) }));`,
    password,
  );
  if (!r.ok) throw new Error(`vault_unlock through the bridge failed: ${r.error}`);
  return r;
}
