// End-to-end: closing the window from the window manager (WM_DELETE_WINDOW)
// first asks the page whether it may close, then lets it finish its pending
// saves, then the program exits by itself.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import { askToClose, confirmQuestion, dialogTitled, pressKeys, windowsTitled } from './native.mjs';
import { alive, HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const T = { timeout: HANG_MS };
// A shorter limit on the saves (test builds only), so waiting past it is quick.
const SHORT_LIMIT = { KELVO_TEST_CLOSE_LIMIT_MS: '1500' };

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
         window.__e2eSaving = true;
         setTimeout(() => localStorage.setItem('e2e-close-marker', value), 500);
         setTimeout(resolve, 1500);
       });`,
      marker,
    );

    await askToClose(pid);
    await waitFor(() => first.execute('return window.__e2eSaving === true'), { what: 'the close to ask the page to save' });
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
  const s = await launch({ env: { ...home.env, ...SHORT_LIMIT } });
  try {
    await s.facts();
    const pid = s.appPid;
    assert.ok(pid && alive(pid), 'the program runs');
    // The page keeps the promise reachable (as a save waiting on an answer
    // would): one nobody can settle any more is reported to the shell at once.
    await s.execute('window.__KELVO_FLUSH__ = () => new Promise((resolve) => { window.__e2eNeverSaved = resolve; });');

    await askToClose(pid);
    await waitFor(() => s.execute('return typeof window.__e2eNeverSaved === "function"'), { what: 'the close to ask the page to save' });
    assert.ok(alive(pid), 'the close is held while the page saves');
    // The shell gives up on the page after its time limit.
    await waitFor(() => !alive(pid), { timeout: 20_000, what: `program ${pid} to exit though the save never ended` });
    await waitFor(() => s.driver.log.includes('close: pending saves did not finish in time'), {
      what: 'the shell to say it stopped waiting for the page',
    });
  } finally {
    await finish(s);
  }
});

// The page's own question, in place of a changed form's: a native dialog through
// the bridge, counting how often it was asked and whether the saves were flushed.
const QUESTION = 'E2E close question';
async function pageAsks(s) {
  await s.execute(
    `const title = arguments[0];
     window.__e2eAsked = 0;
     window.__e2eFlushed = 0;
     window.__KELVO_FLUSH__ = async () => { window.__e2eFlushed += 1; return true; };
     window.__KELVO_MAY_CLOSE__ = () => {
       window.__e2eAsked += 1;
       return window.__KELVO_IPC__
         .invoke('shell:dialog|message', { message: 'Discard?', title, kind: 'warning', buttons: { ok: 'Discard', cancel: 'Keep editing' } })
         .then((pressed) => pressed === 'Discard');
     };`,
    QUESTION,
  );
}

test('a page that asks first: no time limit while the user answers, one question at a time, its answer decides', T, async () => {
  const s = await launch({ env: { ...makeHome().env, ...SHORT_LIMIT } });
  try {
    await s.facts();
    const pid = s.appPid;
    await pageAsks(s);

    await askToClose(pid);
    const dialog = await dialogTitled(QUESTION);
    // A second request while the question is open asks nothing more.
    await askToClose(pid);
    // Longer than the saves' time limit: the question has none.
    await waitFor(() => s.driver.log.includes('close: still asking after the time limit'), {
      what: 'the question to outlast the time limit',
    });
    assert.ok(alive(pid), 'the window waits for the answer');
    assert.equal(windowsTitled(QUESTION).length, 1, 'one question');
    assert.deepEqual(await s.execute('return [window.__e2eAsked, window.__e2eFlushed]'), [1, 0]);

    pressKeys(dialog, 'Escape');
    await waitFor(() => windowsTitled(QUESTION).length === 0, { what: 'the question to close' });
    await s.roundTrip();
    assert.ok(alive(pid), '"Keep editing" keeps the window');
    assert.deepEqual(await s.execute('return [window.__e2eAsked, window.__e2eFlushed]'), [1, 0], 'nothing flushed');

    // The next request asks again; confirming closes after the saves.
    await askToClose(pid);
    confirmQuestion(await dialogTitled(QUESTION));
    await waitFor(() => !alive(pid), { what: `program ${pid} to exit after "Discard"` });
    assert.doesNotMatch(s.driver.log, /close: (pending saves|the page)/, 'closed on the page\'s word');
  } finally {
    await finish(s);
  }
});

// The web process the program started (WebKit names it in its command line).
function webProcessOf(pid) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid && readFileSync(`/proc/${name}/cmdline`, 'utf8').includes('WebKitWebProcess')) return Number(name);
    } catch {
      // gone while we looked
    }
  }
  return null;
}

test('a page that cannot answer closes as before', T, async (t) => {
  const cases = [
    {
      what: 'the question fails',
      setUp: (s) => s.execute("window.__KELVO_MAY_CLOSE__ = () => Promise.reject(new Error('no dialog'));"),
      log: 'close: the page could not answer',
    },
    {
      what: 'the web process ends while the question is open',
      setUp: pageAsks,
      whileAsking: async (pid) => {
        await dialogTitled(QUESTION);
        const web = await waitFor(() => webProcessOf(pid), { what: 'the web process' });
        process.kill(web, 'SIGKILL');
      },
      log: 'close: the page could not answer',
    },
    {
      what: 'the page hangs',
      setUp: (s) => s.execute('window.__KELVO_MAY_CLOSE__ = () => { setTimeout(() => { for (;;) {} }, 0); return new Promise(() => {}); };'),
      log: 'close: the page stopped responding',
    },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      const s = await launch({ env: { ...makeHome().env, ...SHORT_LIMIT } });
      try {
        await s.facts();
        const pid = s.appPid;
        await c.setUp(s);
        await askToClose(pid);
        if (c.whileAsking) await c.whileAsking(pid);
        await waitFor(() => !alive(pid), { timeout: 30_000, what: `program ${pid} to exit` });
        await waitFor(() => s.driver.log.includes(c.log), { what: `the shell to say: ${c.log}` });
      } finally {
        await finish(s);
      }
    });
  }
});
