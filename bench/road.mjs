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
//
// Its parts, a concern each, are in road_parts/: session (the program started
// and watched, the vault on disk), unlock (2 and 4), lock (5), floor (1's
// floor) and strength (3).
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeHome } from '../tests/e2e/wd.mjs';
import { tidy } from './lib/page.mjs';
import { median, ms, options, quantile, report, run as bench, verdict } from './lib/report.mjs';
import { floorRun } from './road_parts/floor.mjs';
import { lockRun } from './road_parts/lock.mjs';
import { createVault, starter } from './road_parts/session.mjs';
import { SAMPLES, strengthRun } from './road_parts/strength.mjs';
import { realRun } from './road_parts/unlock.mjs';

const GOAL_RATIO = 1.3;
const GOAL_KEY_MS = 16;
const GOAL_SAVE_HOLD_MS = 20;
const GOAL_LOCK_MS = 300;
const SPLASH_MIN_MS = 700;

// ---- options -------------------------------------------------------------------
const OPTIONS = {
  '--floor': ['floor', null, String],
  '-n --runs': ['runs', 5],
  '--unlocks': ['unlocks', 3],
  '--warmup': ['warmup', 1],
  '--entries': ['entries', 10_000],
};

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
  report(
    `road bench: ${o.runs} runs, alternating real/floor, ${o.warmup} warm-up; ${o.unlocks} unlocks per run; compositing ${comp}`,
    `real:  ${o.real} --automation (started by WebKitWebDriver)`,
    `floor: ${o.floor} (BENCH_TRACE=1)`,
  );

  // 1
  const login = real.map((r) => r.login);
  const floorFrame = floor.map((f) => f.frame);
  const r1 = median(login) / median(floorFrame);
  console.log('1. process start -> login screen shown (unlock mode, vault on disk), median ms');
  console.log('   real: start is the wall clock written by the exec wrapper; shown is two animation frames after');
  console.log("         #login-unlock first exists (MutationObserver in the page), on the page's wall clock.");
  console.log("   floor: spawn -> the empty page's own first frame (two animation frames, reported by the program");
  console.log('         on CLOCK_MONOTONIC), the same mark bench/startup --check prints.');
  console.log(
    `   real   login shown ${ms(median(login))}   (page navigation start ${ms(median(real.map((r) => r.navigation)))}, ` +
      `login mounted ${ms(median(real.map((r) => r.loginMounted)))}; all: ${login.map((x) => x.toFixed(0)).join(' ')})`,
  );
  console.log(
    `   floor  page frame  ${ms(median(floorFrame))}   (load finished ${ms(median(floor.map((f) => f.load)))}; all: ` +
      `${floorFrame.map((x) => x.toFixed(0)).join(' ')})`,
  );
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
  console.log(
    `   login shown - ${SPLASH_MIN_MS} ms  ${ms(median(login) - SPLASH_MIN_MS)}   ratio to the floor ${r1Wait.toFixed(2)}x  ` +
      `(goal within ${GOAL_RATIO}x: ${verdict(r1Wait, GOAL_RATIO)})`,
  );
  console.log();

  // 2
  const ui = real.flatMap((r) => r.ui);
  const uiTwo = real.flatMap((r) => r.uiTwo);
  const uiMounted = real.flatMap((r) => r.uiMounted);
  const bridge = real.flatMap((r) => r.bridge);
  const bridgeFrame = real.flatMap((r) => r.bridgeFrame);
  const r2 = median(ui) / median(bridge);
  const r2Frame = median(ui) / median(bridgeFrame);
  console.log(
    `2. pressing Unlock -> unlocked view shown, ${ui.length} unlocks of a vault of ${o.entries} entries, ms, all timed in the page`,
  );
  console.log('   real: the click event on the Unlock button (WebDriver click, capture listener) -> the end of the');
  console.log('         first frame drawn with .screen.home (a timer queued from its frame callback).');
  console.log("   floor: window.__KELVO_IPC__.invoke('vault_unlock', {password}) alone, performance.now() around it.");
  console.log(
    `   real   median ${ms(median(ui))}  p95 ${ms(quantile(ui, 0.95))}  (view mounted ${ms(median(uiMounted))}, ` +
      `two frames after it ${ms(median(uiTwo))})`,
  );
  console.log(`   floor  median ${ms(median(bridge))}  p95 ${ms(quantile(bridge, 0.95))}`);
  console.log(`   ratio real/floor ${r2.toFixed(2)}x  (goal within ${GOAL_RATIO}x: ${verdict(r2, GOAL_RATIO)})`);
  console.log(`   floor and the next frame drawn after it: median ${ms(median(bridgeFrame))}  p95 ${ms(quantile(bridgeFrame, 0.95))}`);
  console.log(`   ratio real/(floor and a frame) ${r2Frame.toFixed(2)}x  (goal within ${GOAL_RATIO}x: ${verdict(r2Frame, GOAL_RATIO)})`);
  console.log();

  // 3
  const list = keys.list.filter((k) => k.field === 'login-new' && k.len >= 8 && k.len <= 64);
  const bare = keys.list.filter((k) => k.field === 'login-confirm' && k.len >= 8 && k.len <= 64);
  console.log(`3. strength estimate per keystroke in the web view, create-password field, ${list.length} keystrokes`);
  console.log(
    `   at lengths 8..64 (${SAMPLES.length} kinds of password typed one WebDriver key at a time, ${Math.ceil(o.runs / 2)} pass(es))`,
  );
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
  console.log(
    `   ${'length'.padEnd(10)}${'n'.padStart(5)}` +
      cols.map(([name]) => `${`${name} p50`.padStart(13)}${'p95'.padStart(7)}${'max'.padStart(7)}`).join(''),
  );
  const row = (name, g) =>
    console.log(
      `   ${name.padEnd(10)}${String(g.length).padStart(5)}` +
        cols
          .map(([, f]) => {
            const v = g.map(f);
            return `${ms(median(v)).padStart(13)}${ms(quantile(v, 0.95)).padStart(7)}${ms(Math.max(...v)).padStart(7)}`;
          })
          .join(''),
    );
  for (const [lo, hi] of [
    [8, 15],
    [16, 31],
    [32, 47],
    [48, 64],
    [8, 64],
  ])
    row(
      `${lo}-${hi}`,
      list.filter((k) => k.len >= lo && k.len <= hi),
    );
  row('no est.', bare);
  console.log('   by kind of password, lengths 8..64, input p95 / max ms:');
  SAMPLES.forEach((sample, i) => {
    const h = list.filter((k) => k.kind === i).map((k) => k.handled - k.input);
    console.log(`     ${ms(quantile(h, 0.95)).padStart(6)} / ${ms(Math.max(...h)).padStart(6)}  ${sample}`);
  });
  const p95 = (f) => quantile(list.map(f), 0.95);
  const [pi, pk, pf, pe] = cols.map(([, f]) => p95(f));
  console.log(
    `   p95 input ${ms(pi)} ms (goal under ${GOAL_KEY_MS} ms: ${pi < GOAL_KEY_MS ? 'within' : 'OVER'}); ` +
      `key ${ms(pk)} ms; frame ${ms(pf)} ms; estimated ${ms(pe)} ms`,
  );
  const own =
    pe -
    quantile(
      bare.map((k) => k.settled - k.down),
      0.95,
    );
  console.log(`   the estimate itself, after the frame: about ${ms(own)} ms at p95 (estimated, less "no est.")`);
  console.log();

  // 4
  const posted = real.flatMap((r) => r.savePosted);
  const replyMs = real.flatMap((r) => r.saveReply);
  const hold = real.flatMap((r) => r.saveHold);
  const idle = real.flatMap((r) => r.saveIdle);
  console.log(`4. saving the whole vault of ${o.entries} entries through the bridge, ${hold.length} saves, ms, timed in the page`);
  console.log("   posted: invoke('vault_save') until it returns (the page serialises and sends the message).");
  console.log('   reply:  from there to the reply: the native side takes the message, checks, seals, writes the');
  console.log('           file durably and answers.');
  console.log('   hold:   the longest wait, during the save, for a small page of our own scheme (served on the');
  console.log('           native main thread), asked for one after another: how long that thread answered nothing.');
  console.log('   floor:  the same request right after, with nothing else going on (median of 5).');
  console.log(`   posted median ${ms(median(posted))}  p95 ${ms(quantile(posted, 0.95))}`);
  console.log(`   reply  median ${ms(median(replyMs))}  p95 ${ms(quantile(replyMs, 0.95))}`);
  console.log(
    `   hold   median ${ms(median(hold))}  p95 ${ms(quantile(hold, 0.95))}  (goal within ${GOAL_SAVE_HOLD_MS} ms: ` +
      `${verdict(median(hold), GOAL_SAVE_HOLD_MS)})`,
  );
  console.log(`   floor  median ${ms(median(idle))}  p95 ${ms(quantile(idle, 0.95))}`);
  console.log();

  // 5
  const lockMs = locks.map((l) => l.lock);
  console.log(`5. lock -> login form drawn, ${locks.length} locks with the shortcut (Ctrl+Shift+L), vault of ${o.entries} entries, ms,`);
  console.log("   on the page's wall clock; the page is not kept at lock here, as for the program's users");
  console.log('   from the keydown (capture listener in the unlocked page) to the end of the first frame drawn with');
  console.log('   the password field present and enabled, in the page that stays (its own record from its first');
  console.log('   script on). blank: grabs of the whole window, about every 4 ms from the press until that frame was');
  console.log('   read (some 20-50 ms after it), that were all one colour; splash: the page that stays mounted');
  console.log('   its splash screen.');
  console.log(
    `   median ${ms(median(lockMs))}  p95 ${ms(quantile(lockMs, 0.95))}  max ${ms(Math.max(...lockMs))}  ` +
      `(goal within ${GOAL_LOCK_MS} ms: ${verdict(quantile(lockMs, 0.95), GOAL_LOCK_MS)})`,
  );
  const prepared = locks.filter((l) => !Number.isNaN(l.shown));
  console.log(
    `   medians from the press: page navigation start ${ms(median(locks.map((l) => l.navigation)))}, ` +
      `form mounted ${ms(median(locks.map((l) => l.lockMounted)))}`,
  );
  console.log(
    `   ${prepared.length} of ${locks.length} locks showed the page loaded ahead: told to show ${ms(median(prepared.map((l) => l.shown)))}, ` +
      `its script started ${ms(median(prepared.map((l) => l.started)))}, form drawn ${ms(median(prepared.map((l) => l.lock)))}`,
  );
  const blanks = locks.filter((l) => l.blank > 0).length;
  console.log(
    `   blank frames seen in ${blanks} of ${locks.length} locks (${locks.map((l) => l.blank).join(' ')} of ` +
      `${locks.map((l) => l.grabs).join(' ')} grabs); splash seen in ${locks.filter((l) => l.splash).length} of ${locks.length}`,
  );
});
