// The main road in the real window, timed against its floors in the same run:
//   1. process start -> login screen shown, next to the empty WebKitGTK page's
//      start (bench_empty_page, the floor bench/startup uses);
//   2. pressing Unlock -> unlocked view shown, next to the vault_unlock command
//      alone, called through the page bridge and timed inside the page;
//   3. the strength estimate's cost per keystroke while a password of 8 to 64
//      characters is typed into the create-password field;
//   4. a save of the whole vault: how long the native side holds its main
//      thread meanwhile, next to a request to it with nothing else going on;
//   5. the lock shortcut -> the login form drawn ready for typing, against
//      300 ms, with whether a blank (one-colour) window or the splash screen
//      was seen on the way.
// The vault holds --entries entries (10,000 by default) for 2 and 4.
// Run through bench/road, which provides the X server and the session bus.
// Prints numbers only; nothing is asserted.
//
//   node bench/road.mjs --real PATH --floor PATH [-n RUNS] [--unlocks N] [--warmup N] [--entries N]
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fillVault, LOGIN } from '../tests/e2e/bigvault.mjs';
import { createLocalVault, lockWithShortcut, preparedPageWaiting, unlockVault, UNLOCKED } from '../tests/e2e/flows.mjs';
import { launch, makeHome, waitFor } from '../tests/e2e/wd.mjs';
import { tidy } from './lib/page.mjs';
import { bridgeUnlock } from './lib/probe.mjs';
import { median, ms, options, quantile, report, run as bench, verdict } from './lib/report.mjs';

const GOAL_RATIO = 1.3;
const GOAL_KEY_MS = 16;
const GOAL_SAVE_HOLD_MS = 20;
const GOAL_LOCK_MS = 300;
const SPLASH_MIN_MS = 700;
const PASSWORD = 'Zq8!vR2#pL5@xW-bench';

// ---- options -------------------------------------------------------------------
const OPTIONS = { '--floor': ['floor', null, String], '-n --runs': ['runs', 5], '--unlocks': ['unlocks', 3], '--warmup': ['warmup', 1], '--entries': ['entries', 10_000] };

// ---- helpers around a session ----------------------------------------------------

const shown = (s, css, what = css, timeout = 30_000) =>
  waitFor(() => s.execute('return document.querySelector(arguments[0]) !== null', css), { what, timeout, interval: 20 });

async function typeInto(s, css, text) {
  const el = await s.find(css);
  await s.clear(el);
  await s.type(el, text);
  return el;
}

// The program is started by WebKitWebDriver through a small script that writes
// the wall clock (EPOCHREALTIME, microseconds) just before it execs the
// program; the page's own clock (performance.timeOrigin + now) is on the same
// wall clock, so the difference is process start -> page event.
function starter(dir, real) {
  const path = join(dir, 'start-kelvo');
  writeFileSync(path, `#!/bin/bash\nprintf '%s\\n' "$EPOCHREALTIME" > "$KELVO_ROAD_T0"\nexec '${real.replaceAll("'", "'\\''")}' "$@"\n`);
  chmodSync(path, 0o755);
  return path;
}

async function open(real, env, via) {
  const s = await launch({ env, binary: via ?? real });
  // The driver looks for its program by the path it was given; after the
  // exec that is the real program's path.
  if (via) s.appPid = s.driver.programs(real)[0] ?? null;
  return s;
}

// Installed as early as the session allows: the moment the selector's element
// first exists, then the end of the frame that drew it (two animation frames,
// as the floor's page reports its first frame).
const WATCH = `
  const [key, css] = arguments;
  const marks = (window.__roadBench ??= {});
  const rec = marks[key] = { early: document.querySelector(css) !== null };
  const hit = () => {
    rec.mounted = performance.now();
    requestAnimationFrame(() => {
      // A timer queued from a frame callback runs once that frame is drawn.
      setTimeout(() => { rec.drawn = performance.now(); }, 0);
      requestAnimationFrame(() => { rec.frame = performance.now(); });
    });
  };
  if (rec.early) { hit(); return rec.early; }
  const mo = new MutationObserver(() => {
    if (document.querySelector(css)) { mo.disconnect(); hit(); }
  });
  mo.observe(document, { childList: true, subtree: true });
  return rec.early;`;

const marksOf = (s, key) => s.execute('return { origin: performance.timeOrigin, rec: (window.__roadBench ?? {})[arguments[0]] ?? null };', key);

// ---- setup: a vault on disk -----------------------------------------------------

async function createVault(real, home, entries) {
  const s = await open(real, home.env);
  try {
    await createLocalVault(s, PASSWORD);
    if (entries > 0) {
      await s.execute('window.__KELVO_STORES__.vaultStore.create(arguments[0]);', LOGIN);
      await waitFor(() => s.execute('return !window.__KELVO_STORES__.vaultStore.hasUnsavedChanges;'), { what: 'the first save' });
      await fillVault(s, PASSWORD, entries);
    }
  } finally {
    await s.close();
  }
}

// ---- 1 + 2: one session of the real program on an existing vault ------------------

// The program's window, grabbed while a lock runs (bench/lib/watch_frames.py):
// the wall-clock times of the grabs that were all one colour.
function frameWatcher(pid) {
  if (!pid) return null;
  const p = spawn('python3', [join(dirname(fileURLToPath(import.meta.url)), 'lib', 'watch_frames.py'), String(pid)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: p.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  return {
    start: () => p.stdin.write('start\n'),
    stop: () => new Promise((res) => {
      waiting.push(res);
      p.stdin.write('stop\n');
    }),
    close: () => p.stdin.end('quit\n'),
  };
}

// The lock shortcut -> the first frame with the login form's password field
// ready, on the page's wall clock: the press is written where the page after
// the lock can still read it, the form's frame is the page's own record of it
// (ui/app/formShownProbe.ts). Meanwhile the window is grabbed for blank frames.
async function timedLock(s, frames) {
  await s.execute(`localStorage.removeItem('bench.lockPress');
    window.addEventListener('keydown', (e) => {
      if (e.code === 'KeyL' && e.shiftKey && (e.ctrlKey || e.metaKey)) {
        localStorage.setItem('bench.lockPress', String(performance.timeOrigin + performance.now()));
      }
    }, { capture: true });`);
  frames?.start();
  await lockWithShortcut(s);
  const m = await waitFor(
    () => s.execute(`const r = window.__KELVO_FORM_SHOWN__;
      if (!r || r.drawn === null) return null;
      const press = Number(localStorage.getItem('bench.lockPress'));
      localStorage.removeItem('bench.lockPress');
      const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
      return { press, origin: performance.timeOrigin, mounted: r.mounted, drawn: r.drawn,
        shown: at('page:shown'), started: at('page:started'), splash: at('splash:mounted') !== null };`),
    { what: 'the login form drawn after the lock', timeout: 30_000, interval: 20 },
  );
  const seen = frames ? await frames.stop() : null;
  const drawn = m.origin + m.drawn;
  const since = (t) => (t === null ? NaN : m.origin + t - m.press);
  return {
    shown: since(m.shown),
    started: since(m.started),
    lock: drawn - m.press,
    lockMounted: m.origin + m.mounted - m.press,
    navigation: m.origin - m.press,
    splash: m.splash,
    blank: seen ? seen.blank.filter((t) => t >= m.press).length : NaN,
    grabs: seen ? seen.grabs : NaN,
  };
}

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

async function realRun(real, starterPath, home, unlocks) {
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
    const fcp = await s.execute(
      "const e = performance.getEntriesByName('first-contentful-paint')[0]; return e ? e.startTime : null;",
    );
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

// ---- 5: locks as the program does them outside the test runs -----------------------

// The other parts keep the page at lock (see bench/lib/harness.sh); here the
// program does what it does for its users.
async function lockRun(real, starterPath, home, locks) {
  const t0file = join(home.root, 't0');
  const s = await open(real, { ...home.env, KELVO_ROAD_T0: t0file, KELVO_TEST_KEEP_PAGE_AT_LOCK: '' }, starterPath);
  const frames = frameWatcher(s.appPid);
  const out = [];
  try {
    for (let i = 0; i < locks; i++) {
      await unlockVault(s, PASSWORD);
      // As after any while unlocked: the page for the next lock is ready.
      await preparedPageWaiting(s);
      out.push(await timedLock(s, frames));
    }
  } finally {
    frames?.close();
    await s.close();
  }
  return out;
}

// ---- 1's floor: the empty page, its own first frame -----------------------------

function floorRun(floor, timeoutMs = 30_000) {
  const home = makeHome('kelvo-road-floor-');
  return new Promise((res, rej) => {
    const env = { ...process.env, ...home.env, BENCH_TRACE: '1' };
    const t0 = process.hrtime.bigint(); // CLOCK_MONOTONIC, the clock the floor prints
    const p = spawn(floor, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let text = '';
    let done = false;
    const finish = (err, val) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      p.kill('SIGTERM');
      p.once('exit', () => {
        tidy(home.root);
        err ? rej(err) : res(val);
      });
    };
    const timer = setTimeout(() => finish(new Error(`floor: no page frame within ${timeoutMs} ms\n${text}`)), timeoutMs);
    p.stdout.setEncoding('utf8').on('data', (chunk) => {
      text += chunk;
      const m = /^trace page-frame (\d+)$/m.exec(text);
      if (m) {
        const load = /^trace load-finished (\d+)$/m.exec(text);
        const base = Number(t0 / 1000n); // µs
        finish(null, { frame: (Number(m[1]) - base) / 1000, load: load ? (Number(load[1]) - base) / 1000 : NaN });
      }
    });
    p.stderr.on('data', () => {});
    p.once('exit', (code) => {
      if (!done) {
        done = true;
        clearTimeout(timer);
        tidy(home.root);
        rej(new Error(`floor exited (${code}) before its page frame\n${text}`));
      }
    });
  });
}

// ---- 3: the strength estimate per keystroke ---------------------------------------

// Each typed character: "input" runs from the input event to a timer queued
// from it, which runs once the input task and its microtasks (the page's
// reactive update) are done. "Frame" runs from the keydown to a timer queued
// from the first animation frame after the input, i.e. until that frame is
// drawn with the character; it includes the wait for the frame boundary.
// "Estimated" runs from the keydown until the deferred estimate is done.
const PROBE = `
  const b = (window.__roadKeys ??= { list: [], cur: null });
  for (const el of [document.querySelector('#login-new'), document.querySelector('#login-confirm')]) {
    el.addEventListener('keydown', () => { b.cur = { down: performance.now(), field: el.id }; }, { capture: true });
  }
  // Zero-delay timers run in the order they were queued, and WebKit may run
  // a due timer before a posted message; so every mark here is a timer.
  // The field queues its estimate as a zero-delay timer from its own frame
  // callback, which runs after this probe's (registered earlier, during
  // the input event).
  window.addEventListener('input', (e) => {
    const rec = b.cur;
    if (!rec || e.target.id !== rec.field) return;
    b.cur = null;
    rec.len = e.target.value.length;
    rec.kind = b.kind;
    rec.input = performance.now();
    setTimeout(() => { rec.handled = performance.now(); }, 0);
    requestAnimationFrame(() => setTimeout(() => {
      rec.frame = performance.now();
      setTimeout(() => { rec.settled = performance.now(); b.list.push(rec); }, 0);
    }, 0));
  }, { capture: true });
  return true;`;

// Kinds of passwords the estimator treats differently: random mixed classes,
// symbol-heavy with l33t look-alikes (its most expensive case), lower-case
// words, a spaced passphrase, keyboard walks and repeats, digits only.
const SAMPLES = [
  'Zq8!vR2#pL5@xW-9mK$tY3&nB7*hJ1^cF4%gD6~sA0+eU2=oI8?uL5!wQ3#zX7@',
  'p@55w0rd!1337$h4x0r#l33t@$p34k!3xp3rt$p4$$w0rd!@dm1n#r00t$3cr3t',
  'correcthorsebatterystaplemonkeydragonsunshinefootballprincessabc',
  'the quick brown fox jumps over the lazy dog while seven owls hoot',
  'qwertyuiopasdfghjklzxcvbnm1234567890qwertyasdfgh!@#$%^&*()zxcvbn',
  '3141592653589793238462643383279502884197169399375105820974944592',
];

async function strengthRun(real, runs) {
  const home = makeHome('kelvo-road-strength-');
  const s = await open(real, home.env);
  try {
    await shown(s, '.screen.onboarding', 'the first-run screen');
    await s.click(await s.find('button.option.local'));
    await shown(s, '#login-new', 'the create form');
    // The estimator loads lazily and until then calls every password weak;
    // measure only once a strong password reads differently from "abc".
    const el = await typeInto(s, '#login-new', 'abc');
    const label = () => s.execute("return document.querySelector('.strength-label')?.textContent ?? null");
    const weak = await waitFor(label, { what: 'the strength label' });
    await typeInto(s, '#login-new', PASSWORD);
    await waitFor(async () => (await label()) !== weak, { what: 'the strength estimator to load', timeout: 30_000 });
    const ready = await label();
    await s.execute(PROBE);
    const typeAll = async (field, sample, kind) => {
      await s.clear(field);
      await s.execute('window.__roadKeys.cur = null; window.__roadKeys.kind = arguments[0];', kind);
      for (const ch of sample) {
        const before = await s.execute('return window.__roadKeys.list.length;');
        await s.type(field, ch);
        await waitFor(() => s.execute('return window.__roadKeys.list.length > arguments[0];', before), {
          what: 'the keystroke to be measured',
          timeout: 10_000,
          interval: 5,
        });
      }
    };
    const confirm = await s.find('#login-confirm');
    for (let r = 0; r < runs; r++) {
      // The confirmation field takes the same keystrokes without an estimate:
      // the cost of a keystroke in this screen when the estimate is left out.
      await typeAll(confirm, SAMPLES[0], 0);
      for (const [i, sample] of SAMPLES.entries()) await typeAll(el, sample, i);
    }
    const list = await s.execute('return window.__roadKeys.list;');
    return { list, ready, weak };
  } finally {
    await s.close();
    tidy(home.root);
  }
}

// ---- main -------------------------------------------------------------------------

bench(async () => {
  const o = options('road', OPTIONS, { required: ['floor'], paths: ['floor'] });
  const work = mkdtempSync(join(tmpdir(), 'kelvo-road-'));
  const starterPath = starter(work, o.real);
  const home = makeHome('kelvo-road-vault-');
  const real = [];
  const floor = [];
  const locks = [];
  try {
    await createVault(o.real, home, o.entries);
    for (let i = 0; i < o.warmup; i++) {
      await realRun(o.real, starterPath, home, 1);
      await floorRun(o.floor);
    }
    for (let i = 0; i < o.runs; i++) {
      // Alternate which program starts first.
      if (i % 2 === 0) {
        real.push(await realRun(o.real, starterPath, home, o.unlocks));
        floor.push(await floorRun(o.floor));
      } else {
        floor.push(await floorRun(o.floor));
        real.push(await realRun(o.real, starterPath, home, o.unlocks));
      }
      locks.push(...(await lockRun(o.real, starterPath, home, o.unlocks)));
    }
  } finally {
    tidy(home.root);
  }
  const keys = await strengthRun(o.real, Math.max(1, Math.ceil(o.runs / 2)));
  tidy(work);

  const comp = process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'off (WEBKIT_DISABLE_COMPOSITING_MODE=1)' : 'default';
  report(`road bench: ${o.runs} runs, alternating real/floor, ${o.warmup} warm-up; ${o.unlocks} unlocks per run; compositing ${comp}`,
    `real:  ${o.real} --automation (started by WebKitWebDriver)`,
    `floor: ${o.floor} (BENCH_TRACE=1)`);

  // 1
  const login = real.map((r) => r.login);
  const floorFrame = floor.map((f) => f.frame);
  const r1 = median(login) / median(floorFrame);
  console.log('1. process start -> login screen shown (unlock mode, vault on disk), median ms');
  console.log('   real: start is the wall clock written by the exec wrapper; shown is two animation frames after');
  console.log('         #login-unlock first exists (MutationObserver in the page), on the page\'s wall clock.');
  console.log('   floor: spawn -> the empty page\'s own first frame (two animation frames, reported by the program');
  console.log('         on CLOCK_MONOTONIC), the same mark bench/startup --check prints.');
  console.log(`   real   login shown ${ms(median(login))}   (page navigation start ${ms(median(real.map((r) => r.navigation)))}, `
    + `login mounted ${ms(median(real.map((r) => r.loginMounted)))}; all: ${login.map((x) => x.toFixed(0)).join(' ')})`);
  console.log(`   floor  page frame  ${ms(median(floorFrame))}   (load finished ${ms(median(floor.map((f) => f.load)))}; all: `
    + `${floorFrame.map((x) => x.toFixed(0)).join(' ')})`);
  console.log(`   ratio real/floor ${r1.toFixed(2)}x  (goal within ${GOAL_RATIO}x: ${verdict(r1, GOAL_RATIO)})`);
  const early = real.filter((r) => r.early).length;
  if (early) console.log(`   note: in ${early} runs the login screen was already up when the watch was installed (time too late)`);
  const splash = real.map((r) => r.splashPaint);
  const r1Paint = median(splash) / median(floorFrame);
  const r1Wait = (median(login) - SPLASH_MIN_MS) / median(floorFrame);
  console.log(`   the splash screen stays up at least ${SPLASH_MIN_MS} ms from its mount by design, and that wait is`);
  console.log('   inside the real time; no start can show the login screen within the goal of an empty page that');
  console.log(`   itself takes ${ms(median(floorFrame))} ms. Without the designed wait:`);
  console.log(`   splash first contentful paint ${ms(median(splash))}   ratio to the floor ${r1Paint.toFixed(2)}x`);
  console.log(`   login shown - ${SPLASH_MIN_MS} ms  ${ms(median(login) - SPLASH_MIN_MS)}   ratio to the floor ${r1Wait.toFixed(2)}x  `
    + `(goal within ${GOAL_RATIO}x: ${verdict(r1Wait, GOAL_RATIO)})`);
  console.log();

  // 2
  const ui = real.flatMap((r) => r.ui);
  const uiTwo = real.flatMap((r) => r.uiTwo);
  const uiMounted = real.flatMap((r) => r.uiMounted);
  const bridge = real.flatMap((r) => r.bridge);
  const bridgeFrame = real.flatMap((r) => r.bridgeFrame);
  const r2 = median(ui) / median(bridge);
  const r2Frame = median(ui) / median(bridgeFrame);
  console.log(`2. pressing Unlock -> unlocked view shown, ${ui.length} unlocks of a vault of ${o.entries} entries, ms, all timed in the page`);
  console.log('   real: the click event on the Unlock button (WebDriver click, capture listener) -> the end of the');
  console.log('         first frame drawn with .screen.home (a timer queued from its frame callback).');
  console.log("   floor: window.__KELVO_IPC__.invoke('vault_unlock', {password}) alone, performance.now() around it.");
  console.log(`   real   median ${ms(median(ui))}  p95 ${ms(quantile(ui, 0.95))}  (view mounted ${ms(median(uiMounted))}, `
    + `two frames after it ${ms(median(uiTwo))})`);
  console.log(`   floor  median ${ms(median(bridge))}  p95 ${ms(quantile(bridge, 0.95))}`);
  console.log(`   ratio real/floor ${r2.toFixed(2)}x  (goal within ${GOAL_RATIO}x: ${verdict(r2, GOAL_RATIO)})`);
  console.log(`   floor and the next frame drawn after it: median ${ms(median(bridgeFrame))}  p95 ${ms(quantile(bridgeFrame, 0.95))}`);
  console.log(`   ratio real/(floor and a frame) ${r2Frame.toFixed(2)}x  (goal within ${GOAL_RATIO}x: ${verdict(r2Frame, GOAL_RATIO)})`);
  console.log();

  // 3
  const list = keys.list.filter((k) => k.field === 'login-new' && k.len >= 8 && k.len <= 64);
  const bare = keys.list.filter((k) => k.field === 'login-confirm' && k.len >= 8 && k.len <= 64);
  console.log(`3. strength estimate per keystroke in the web view, create-password field, ${list.length} keystrokes`);
  console.log(`   at lengths 8..64 (${SAMPLES.length} kinds of password typed one WebDriver key at a time, ${Math.ceil(o.runs / 2)} pass(es))`);
  console.log('   input:      the input event (capture, first listener) -> a timer queued from it, which runs once the');
  console.log('               input task and its microtasks are done. This is the keystroke handling the goal is');
  console.log('               judged on: the field echoes the character without waiting for the estimate.');
  console.log('   key:        the same, from the keydown (capture) instead, so key handling before input is included.');
  console.log('   frame:      keydown -> a timer queued from the next animation frame, i.e. after that frame');
  console.log('               rendered; includes the wait for the frame boundary.');
  console.log('   estimated:  keydown -> the estimate of the latest text is done; it runs in its own task after the');
  console.log('               frame that echoed the key (one per frame at most, so a burst of keys is estimated once).');
  console.log('               Its own cost is the difference to the same column of "no est.".');
  console.log('   "no est." is the confirmation field: the same screen and keystrokes without an estimate.');
  console.log(`   label once loaded: ${JSON.stringify(keys.ready)} (weak before loading: ${JSON.stringify(keys.weak)})`);
  const cols = [
    ['input', (k) => k.handled - k.input],
    ['key', (k) => k.handled - k.down],
    ['frame', (k) => k.frame - k.down],
    ['estimated', (k) => k.settled - k.down],
  ];
  console.log(`   ${'length'.padEnd(10)}${'n'.padStart(5)}`
    + cols.map(([name]) => `${`${name} p50`.padStart(13)}${'p95'.padStart(7)}${'max'.padStart(7)}`).join(''));
  const row = (name, g) =>
    console.log(`   ${name.padEnd(10)}${String(g.length).padStart(5)}`
      + cols.map(([, f]) => {
        const v = g.map(f);
        return `${ms(median(v)).padStart(13)}${ms(quantile(v, 0.95)).padStart(7)}${ms(Math.max(...v)).padStart(7)}`;
      }).join(''));
  for (const [lo, hi] of [[8, 15], [16, 31], [32, 47], [48, 64], [8, 64]]) row(`${lo}-${hi}`, list.filter((k) => k.len >= lo && k.len <= hi));
  row('no est.', bare);
  console.log('   by kind of password, lengths 8..64, input p95 / max ms:');
  SAMPLES.forEach((sample, i) => {
    const h = list.filter((k) => k.kind === i).map((k) => k.handled - k.input);
    console.log(`     ${ms(quantile(h, 0.95)).padStart(6)} / ${ms(Math.max(...h)).padStart(6)}  ${sample}`);
  });
  const p95 = (f) => quantile(list.map(f), 0.95);
  const [pi, pk, pf, pe] = cols.map(([, f]) => p95(f));
  console.log(`   p95 input ${ms(pi)} ms (goal under ${GOAL_KEY_MS} ms: ${pi < GOAL_KEY_MS ? 'within' : 'OVER'}); `
    + `key ${ms(pk)} ms; frame ${ms(pf)} ms; estimated ${ms(pe)} ms`);
  const own = pe - quantile(bare.map((k) => k.settled - k.down), 0.95);
  console.log(`   the estimate itself, after the frame: about ${ms(own)} ms at p95 (estimated, less "no est.")`);
  console.log();

  // 4
  const posted = real.flatMap((r) => r.savePosted);
  const replyMs = real.flatMap((r) => r.saveReply);
  const hold = real.flatMap((r) => r.saveHold);
  const idle = real.flatMap((r) => r.saveIdle);
  console.log(`4. saving the whole vault of ${o.entries} entries through the bridge, ${hold.length} saves, ms, timed in the page`);
  console.log('   posted: invoke(\'vault_save\') until it returns (the page serialises and sends the message).');
  console.log('   reply:  from there to the reply: the native side takes the message, checks, seals, writes the');
  console.log('           file durably and answers.');
  console.log('   hold:   the longest wait, during the save, for a small page of our own scheme (served on the');
  console.log('           native main thread), asked for one after another: how long that thread answered nothing.');
  console.log('   floor:  the same request right after, with nothing else going on (median of 5).');
  console.log(`   posted median ${ms(median(posted))}  p95 ${ms(quantile(posted, 0.95))}`);
  console.log(`   reply  median ${ms(median(replyMs))}  p95 ${ms(quantile(replyMs, 0.95))}`);
  console.log(`   hold   median ${ms(median(hold))}  p95 ${ms(quantile(hold, 0.95))}  (goal within ${GOAL_SAVE_HOLD_MS} ms: `
    + `${verdict(median(hold), GOAL_SAVE_HOLD_MS)})`);
  console.log(`   floor  median ${ms(median(idle))}  p95 ${ms(quantile(idle, 0.95))}`);
  console.log();

  // 5
  const lockMs = locks.map((l) => l.lock);
  console.log(`5. lock -> login form drawn, ${locks.length} locks with the shortcut (Ctrl+Shift+L), vault of ${o.entries} entries, ms,`);
  console.log('   on the page\'s wall clock; the page is not kept at lock here, as for the program\'s users');
  console.log('   from the keydown (capture listener in the unlocked page) to the end of the first frame drawn with');
  console.log('   the password field present and enabled, in the page that stays (its own record from its first');
  console.log('   script on). blank: grabs of the whole window, about every 4 ms from the press until that frame was');
  console.log('   read (some 20-50 ms after it), that were all one colour; splash: the page that stays mounted');
  console.log('   its splash screen.');
  console.log(`   median ${ms(median(lockMs))}  p95 ${ms(quantile(lockMs, 0.95))}  max ${ms(Math.max(...lockMs))}  `
    + `(goal within ${GOAL_LOCK_MS} ms: ${verdict(quantile(lockMs, 0.95), GOAL_LOCK_MS)})`);
  const prepared = locks.filter((l) => !Number.isNaN(l.shown));
  console.log(`   medians from the press: page navigation start ${ms(median(locks.map((l) => l.navigation)))}, `
    + `form mounted ${ms(median(locks.map((l) => l.lockMounted)))}`);
  console.log(`   ${prepared.length} of ${locks.length} locks showed the page loaded ahead: told to show ${ms(median(prepared.map((l) => l.shown)))}, `
    + `its script started ${ms(median(prepared.map((l) => l.started)))}, form drawn ${ms(median(prepared.map((l) => l.lock)))}`);
  const blanks = locks.filter((l) => l.blank > 0).length;
  console.log(`   blank frames seen in ${blanks} of ${locks.length} locks (${locks.map((l) => l.blank).join(' ')} of `
    + `${locks.map((l) => l.grabs).join(' ')} grabs); splash seen in ${locks.filter((l) => l.splash).length} of ${locks.length}`);
});
