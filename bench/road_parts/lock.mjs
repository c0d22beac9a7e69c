// 5: locks as the program does them outside the test runs, the lock shortcut
// to the login form drawn, with the window grabbed for blank frames.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { lockWithShortcut, preparedPageWaiting, unlockVault } from '../../tests/e2e/flows.mjs';
import { waitFor } from '../../tests/e2e/wd.mjs';
import { open, PASSWORD } from './session.mjs';

// The program's window, grabbed while a lock runs (bench/lib/watch_frames.py):
// the wall-clock times of the grabs that were all one colour.
function frameWatcher(pid) {
  if (!pid) return null;
  const p = spawn('python3', [join(dirname(fileURLToPath(import.meta.url)), '..', 'lib', 'watch_frames.py'), String(pid)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: p.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  return {
    start: () => p.stdin.write('start\n'),
    stop: () =>
      new Promise((res) => {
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
    () =>
      s.execute(`const r = window.__KELVO_FORM_SHOWN__;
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

// The other parts keep the page at lock (see bench/lib/harness.sh); here the
// program does what it does for its users.
export async function lockRun(real, starterPath, home, locks) {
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
