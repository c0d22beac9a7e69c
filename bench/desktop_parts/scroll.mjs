// Scrolling the entry column against idle frames, with a plain box of rows as its floor.
import { exists, SEL } from './frame.mjs';

// Frame intervals in the page: `ms` of frames with nothing to do, then `ms`
// with the column scrolled by `step` px every frame (turning at the ends).
export async function scrollRun(s, o, out) {
  if (!(await exists(s, SEL.scroller))) {
    out.missing.add(`the entry column's scroller (${SEL.scroller})`);
    return;
  }
  const r = await s.executeAsync(
    `const [css, dur, step] = arguments;
     const done = arguments[arguments.length - 1];
     let sc = document.querySelector(css);
     sc.scrollTop = 0;
     // The column's own scroll work: from the event's capture on the document
     // to a listener on the scroller added after the column's (its updates
     // are flushed in between).
     let caught = null;
     const work = [];
     const onCapture = () => { caught = performance.now(); };
     const onAfter = () => { if (caught !== null) work.push(performance.now() - caught); caught = null; };
     document.addEventListener('scroll', onCapture, { capture: true });
     sc.addEventListener('scroll', onAfter);
     const loop = (move, then) => {
       const times = [];
       const render = [];
       let dir = 1;
       let moved = 0;
       let rowsMax = 0;
       // Frames that found the scroller's document changed since the one before
       // (rows drawn or dropped, spacers resized): the others only move pixels.
       let mutated = 0;
       let changed = 0;
       const watch = new MutationObserver((records) => { mutated += records.length; });
       watch.observe(sc, { subtree: true, childList: true, attributes: true, characterData: true });
       const frame = (t) => {
         times.push(t);
         if (mutated > 0) changed++;
         mutated = 0;
         const start = performance.now();
         // Runs once this frame is drawn.
         setTimeout(() => render.push(performance.now() - start), 0);
         if (move) {
           const before = sc.scrollTop;
           if (before + step >= sc.scrollHeight - sc.clientHeight) dir = -1;
           else if (before - step <= 0) dir = 1;
           sc.scrollTop = before + dir * step;
           moved += Math.abs(sc.scrollTop - before);
           if (times.length % 10 === 0) rowsMax = Math.max(rowsMax, sc.querySelectorAll('.ds-row').length);
         }
         if (t - times[0] < dur) requestAnimationFrame(frame);
         else setTimeout(() => { watch.disconnect(); then({ intervals: times.slice(1).map((x, i) => x - times[i]), render, moved, rowsMax, changed }); }, 0);
       };
       requestAnimationFrame(frame);
     };
     // The floor: a plain scrolling box of static rows laid over the column
     // inside it (not fixed, which would give it a layer of its own), the
     // same size, scrolled the same way.
     const bare = () => {
       const col = sc.closest('.ds-list-col') ?? sc.parentElement;
       const r = sc.getBoundingClientRect();
       const c = col.getBoundingClientRect();
       const was = col.style.position;
       col.style.position = 'relative';
       const box = document.createElement('div');
       box.id = 'desktop-bench-bare';
       box.style.cssText = 'position:absolute;z-index:100;overflow-y:auto;background:#fff;font:13.5px sans-serif;'
         + 'left:' + (r.left - c.left) + 'px;top:' + (r.top - c.top) + 'px;width:' + r.width + 'px;height:' + r.height + 'px;';
       const rows = [];
       for (let i = 0; i < 400; i++) rows.push('<div style="height:58px;padding:9px 20px;box-sizing:border-box">Row ' + i + '<br><small>user' + i + '@example.com</small></div>');
       box.innerHTML = rows.join('');
       col.append(box);
       box.restore = () => { box.remove(); col.style.position = was; };
       return box;
     };
     const column = sc;
     loop(false, (idle) => { work.length = 0; loop(true, (scroll) => {
       document.removeEventListener('scroll', onCapture, { capture: true });
       sc.removeEventListener('scroll', onAfter);
       const result = { idle, scroll: { ...scroll, work: [...work] }, height: column.scrollHeight, view: column.clientHeight };
       const box = bare();
       sc = box;
       requestAnimationFrame(() => loop(true, (floor) => {
         box.restore();
         done({ ...result, bare: floor });
       }));
     }); });`,
    SEL.scroller,
    o.scrollMs,
    o.step,
  );
  out.scroll.push(r);
}
