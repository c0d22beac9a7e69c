// End-to-end: closing the window from the window manager (WM_DELETE_WINDOW)
// first lets the page finish its pending saves, then the program exits by itself.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { alive, launch, makeHome, sleep, waitFor } from './wd.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const CLOSE_WINDOW = join(HERE, 'close_window.py');
const T = { timeout: 90_000 };

// Sends WM_DELETE_WINDOW to the program's mapped "Kelvo" window, as a window
// manager does when its close button is pressed. Retried until the window is found.
async function askToClose(pid) {
  return waitFor(
    () => execFileSync('python3', [CLOSE_WINDOW, String(pid)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim(),
    { what: `a mapped "Kelvo" window of process ${pid} to send WM_DELETE_WINDOW to` },
  );
}

// Once the program is gone the driver can no longer end its session cleanly;
// only the driver itself is left to stop. A program still running is ended
// through the session first.
async function finish(session) {
  if (!session) return;
  if (session.appPid && alive(session.appPid)) await session.close().catch(() => {});
  await session.driver.stop();
}

test('closing the window waits for the pending saves, and their data survives the restart', T, async () => {
  const home = makeHome();
  const marker = `saved-${Date.now()}-${Math.random().toString(36).slice(2)}`;

  const first = await launch({ env: home.env });
  try {
    await first.facts();
    const pid = first.appPid;
    assert.ok(pid && alive(pid), 'the program runs');
    assert.equal(await first.execute("return localStorage.getItem('e2e-close-marker')"), null, 'fresh data folder');
    // A save that starts late and is confirmed later still.
    await first.execute(
      `const value = arguments[0];
       window.__KELVO_FLUSH__ = () => new Promise((resolve) => {
         setTimeout(() => localStorage.setItem('e2e-close-marker', value), 500);
         setTimeout(resolve, 1500);
       });`,
      marker,
    );

    await askToClose(pid);
    await sleep(300);
    assert.ok(alive(pid), 'the close is held while the page saves');
    await waitFor(() => !alive(pid), { what: `program ${pid} to exit after the window close` });
    assert.doesNotMatch(first.driver.log, /close: pending saves (did not finish in time|not confirmed)/, 'closed on the page\'s word');
  } finally {
    await finish(first);
  }

  const second = await launch({ env: home.env });
  try {
    await second.facts();
    assert.equal(await second.execute("return localStorage.getItem('e2e-close-marker')"), marker);
  } finally {
    await second.close();
  }
});

test('a pending save that never ends does not keep the window from closing', T, async () => {
  const home = makeHome();
  const s = await launch({ env: home.env });
  try {
    await s.facts();
    const pid = s.appPid;
    assert.ok(pid && alive(pid), 'the program runs');
    // The page keeps the promise reachable (as a save waiting on an answer
    // would): one nobody can settle any more is reported to the shell at once.
    await s.execute('window.__KELVO_FLUSH__ = () => new Promise((resolve) => { window.__e2eNeverSaved = resolve; });');

    await askToClose(pid);
    await sleep(300);
    assert.ok(alive(pid), 'the close is held while the page saves');
    // The shell gives up on the page after its time limit; this only waits well past it.
    await waitFor(() => !alive(pid), { timeout: 20_000, what: `program ${pid} to exit though the save never ended` });
    await waitFor(() => s.driver.log.includes('close: pending saves did not finish in time'), {
      what: 'the shell to say it stopped waiting for the page',
    });
  } finally {
    await finish(s);
  }
});
