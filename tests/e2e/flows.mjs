// Steps several end-to-end files and the road benchmark take through the real
// window: waiting for a screen, typing into a field, creating, unlocking and
// locking a local vault.
import { KEY, waitFor, WebDriverError } from './wd.mjs';

// The first screen of an unlocked vault: the home screen, or the desktop frame in a wide window.
export const UNLOCKED = '.screen.home, .desktop-shell';

// The number of entries the unlocked vault shows: the home screen's figure, or the frame's "All entries" count.
export const ENTRY_TOTAL =
  "return (document.querySelector('.screen.home [data-metric=\"total\"]') ?? document.querySelector('.desktop-shell .ds-side-item[data-view=\"all\"] .count'))?.textContent.trim() ?? null";

export function shown(s, css, what = css, timeout = 30_000) {
  return waitFor(() => s.execute('return document.querySelector(arguments[0]) !== null', css), { what, timeout });
}

export async function typeInto(s, css, text) {
  const el = await s.find(css);
  await s.clear(el);
  await s.type(el, text);
  return el;
}

export const submitDisabled = (s) => s.execute("return document.querySelector('.screen.login button[type=\"submit\"]').disabled");

// From the first-run screen: a local vault with `password`, ending unlocked.
export async function createLocalVault(s, password) {
  await shown(s, '.screen.onboarding', 'the first-run screen');
  await s.click(await s.find('button.option.local'));
  await shown(s, '#login-new', 'the create form');
  await typeInto(s, '#login-new', password);
  await typeInto(s, '#login-confirm', password);
  await waitFor(async () => (await submitDisabled(s)) === false, { what: 'the create button to enable' });
  await s.click(await s.find('.screen.login button[type="submit"]'));
  await shown(s, UNLOCKED, 'the home screen');
}

export async function unlockVault(s, password) {
  await shown(s, '#login-unlock', 'the unlock form');
  await typeInto(s, '#login-unlock', password);
  await s.click(await s.find('.screen.login button[type="submit"]'));
  await shown(s, UNLOCKED, 'the home screen');
}

// A lock ends the page's web process and loads the page afresh. Runs `lock`,
// then waits for the new page's unlock form: the old page may show its own
// for a moment before it goes.
// A program told to keep its page at lock (see run.sh) shows the login form
// on the same page. Answers when (Date.now()) the lock was seen complete.
export async function lockedAfresh(s, lock, timeout = 30_000) {
  await s.execute('window.__kelvoBeforeLock = true;');
  await lock();
  const fresh = s.restartsPageAtLock !== false;
  await waitFor(
    () =>
      s.execute(
        "return (!arguments[0] || window.__kelvoBeforeLock !== true) && document.querySelector('#login-unlock') !== null",
        fresh,
      ),
    { what: 'the page loaded afresh at its unlock form after locking', timeout },
  );
  return Date.now();
}

// Waits until a page loaded ahead for the next lock (in a web view of its
// own, another window to the driver) is waiting with nothing drawn, and
// stays on the window it was on.
export async function preparedPageWaiting(s, timeout = 30_000) {
  const shown = await s.cmd('GET', '/window');
  const waiting = async () => {
    for (const handle of await s.cmd('GET', '/window/handles')) {
      if (handle === shown) continue;
      await s.cmd('POST', '/window', { handle });
      const held = await s.execute("return typeof window.__KELVO_SHOW__ === 'function' && document.querySelector('.screen') === null");
      await s.cmd('POST', '/window', { handle: shown });
      if (held) return true;
    }
    return false;
  };
  await waitFor(waiting, { what: 'a page loaded ahead, waiting with nothing drawn', timeout });
  return shown;
}

// Ctrl+Shift+L, pressed on the keyboard: the lock shortcut.
export async function lockWithShortcut(s) {
  const keys = [KEY.control, KEY.shift, 'L'];
  const lockedAt = await lockedAfresh(s, async () => {
    // The page may go while the keys are still being released: the driver then
    // answers an error (the releases are made good below).
    await s
      .cmd('POST', '/actions', {
        actions: [
          {
            type: 'key',
            id: 'keyboard',
            actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...keys.reverse().map((value) => ({ type: 'keyUp', value }))],
          },
        ],
      })
      .catch((e) => {
        if (!(e instanceof WebDriverError)) throw e;
      });
    await waitFor(() => s.cmd('DELETE', '/actions').then(() => true), { what: 'the keys to be released' });
  });
  // When the page went mid-shortcut, the releases of Control and Shift went
  // with it and WebKit still holds them down: everything typed next would be
  // Ctrl+Shift+key and reach no field. Each is pressed and released on the new
  // page, and a release seen there with neither held shows they are up.
  await s.execute(`window.__kelvoKeyUps = [];
    document.addEventListener('keyup', (e) => window.__kelvoKeyUps.push({ key: e.key, held: e.ctrlKey || e.shiftKey || e.altKey }), true);`);
  await s.cmd('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [KEY.control, KEY.shift].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]),
      },
    ],
  });
  await s.cmd('DELETE', '/actions');
  const ups = await waitFor(() => s.execute('return window.__kelvoKeyUps.length >= 2 ? window.__kelvoKeyUps : null'), {
    what: 'the modifier keys to be released on the new page',
  });
  if (ups.at(-1).held) throw new Error(`a modifier key is still held after the lock shortcut: ${JSON.stringify(ups)}`);
  return lockedAt;
}

// The page's icon fetching, once at least `runs` fetch runs have begun and
// every run and request begun has settled. Answers the counts.
export function iconsIdle(s, { runs = 1, timeout = 30_000 } = {}) {
  return waitFor(
    async () => {
      const a = await s.execute('return window.__KELVO_STORES__.faviconStore.activity');
      return a.runs >= runs && a.runsSettled === a.runs && a.requestsSettled === a.requests ? a : null;
    },
    { what: `${runs} icon fetch run(s) begun and the icon queue idle`, timeout },
  );
}
