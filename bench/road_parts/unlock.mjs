// 2 and 4 in one session of the real program on an existing vault: Unlock
// pressed against vault_unlock alone, and a save of the whole vault with the
// native main thread's hold; the session's start gives 1's real side.
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { lockWithShortcut, UNLOCKED } from '../../tests/e2e/flows.mjs';
import { waitFor } from '../../tests/e2e/wd.mjs';
import { bridgeUnlock } from '../lib/probe.mjs';
import { marksOf, open, PASSWORD, typeInto, WATCH } from './session.mjs';

async function uiUnlock(s) {
  await typeInto(s, '#login-unlock', PASSWORD);
  await s.execute(`
    const marks = (window.__roadBench ??= {});
    const rec = marks.unlock = {};
    window.addEventListener('click', (e) => {
      if (e.target.closest && e.target.closest('.screen.login button[type="submit"]')) rec.press = performance.now();
    }, { capture: true, once: true });`);
  await s.execute(WATCH, 'unlocked', UNLOCKED);
  await s.click(await s.find('.screen.login button[type="submit"]'));
  const r = await waitFor(
    async () => {
      const m = await s.execute('const b = window.__roadBench; return b.unlock.press && b.unlocked.frame ? b : null;');
      return m && { press: m.unlock.press, mounted: m.unlocked.mounted, drawn: m.unlocked.drawn, frame: m.unlocked.frame };
    },
    { what: 'the unlocked view', timeout: 30_000, interval: 20 },
  );
  await lockWithShortcut(s);
  return { view: r.drawn - r.press, twoFrames: r.frame - r.press, mounted: r.mounted - r.press };
}

// A save of the vault as the page sends it: "posted" is the page's own part
// (serialising the message, sending it), "reply" runs from there to the
// reply. The hold is how long the native main thread answers nothing
// meanwhile: small pages of our own scheme are asked for one after another
// during the save (the scheme is served on that thread), and the longest
// wait for one is the hold. Its floor is the same request with nothing else
// going on, asked right after.
async function saveRun(s) {
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const ipc = window.__KELVO_IPC__;
     let n = 0;
     const probe = async () => {
       const t = performance.now();
       const res = await fetch('/index.html?road=' + ++n, { cache: 'no-store' });
       await res.arrayBuffer();
       return performance.now() - t;
     };
     (async () => {
       const u = await ipc.invoke('vault_unlock', { password: arguments[0] });
       const data = u.payload;
       const t0 = performance.now();
       const saved = ipc.invoke('vault_save', { data });
       const posted = performance.now();
       let saving = true;
       const waits = [];
       const probing = (async () => { while (saving) waits.push(await probe()); })();
       await saved;
       const replied = performance.now();
       saving = false;
       await probing;
       const idle = [];
       for (let i = 0; i < 5; i++) idle.push(await probe());
       await ipc.invoke('vault_lock', {});
       idle.sort((a, b) => a - b);
       done({ ok: true, posted: posted - t0, reply: replied - posted, hold: Math.max(...waits), idle: idle[2] });
     })().catch((e) => done({ ok: false, error: String(e) }));`,
    PASSWORD,
  );
  if (!r.ok) throw new Error(`vault_save through the bridge failed: ${r.error}`);
  return r;
}

export async function realRun(real, starterPath, home, unlocks) {
  const t0file = join(home.root, 't0');
  rmSync(t0file, { force: true });
  const s = await open(real, { ...home.env, KELVO_ROAD_T0: t0file }, starterPath);
  const out = { ui: [], uiTwo: [], uiMounted: [], bridge: [], bridgeFrame: [], savePosted: [], saveReply: [], saveHold: [], saveIdle: [] };
  try {
    const early = await s.execute(WATCH, 'login', '#login-unlock');
    const m = await waitFor(
      async () => {
        const v = await marksOf(s, 'login');
        return v.rec?.frame ? v : null;
      },
      { what: 'the login screen', timeout: 30_000, interval: 20 },
    );
    const t0 = Number(readFileSync(t0file, 'utf8').trim()) * 1000; // ms, wall clock
    // The page's first contentful paint is the splash screen's.
    const fcp = await s.execute("const e = performance.getEntriesByName('first-contentful-paint')[0]; return e ? e.startTime : null;");
    out.splashPaint = fcp === null ? NaN : m.origin + fcp - t0;
    out.early = early;
    out.navigation = m.origin - t0;
    out.loginMounted = m.origin + m.rec.mounted - t0;
    out.login = m.origin + m.rec.frame - t0;
    for (let i = 0; i < unlocks; i++) {
      // Alternate which goes first, so neither always runs on a warmer cache.
      if (i % 2 === 0) {
        const u = await uiUnlock(s);
        out.ui.push(u.view);
        out.uiTwo.push(u.twoFrames);
        out.uiMounted.push(u.mounted);
        const b = await bridgeUnlock(s, PASSWORD);
        out.bridge.push(b.dt);
        out.bridgeFrame.push(b.withFrame);
      } else {
        const b = await bridgeUnlock(s, PASSWORD);
        out.bridge.push(b.dt);
        out.bridgeFrame.push(b.withFrame);
        const u = await uiUnlock(s);
        out.ui.push(u.view);
        out.uiTwo.push(u.twoFrames);
        out.uiMounted.push(u.mounted);
      }
      const w = await saveRun(s);
      out.savePosted.push(w.posted);
      out.saveReply.push(w.reply);
      out.saveHold.push(w.hold);
      out.saveIdle.push(w.idle);
    }
  } finally {
    await s.close();
  }
  return out;
}
