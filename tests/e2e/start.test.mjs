// End-to-end: the start as a new user sees it. The window's first frame is
// already the start screens' navy; the splash's first frame with text already
// has its logo and its own fonts (frames grabbed from the X server every few
// milliseconds, compared with the splash's last frame), and it stays 700 ms by
// the page's own clock, and the next screen's logo comes from memory, not
// from a second fetch; on the create form a
// focused password box looks focused and the form column stays still while
// the strength and error rows come and go.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createLocalVault, lockWithShortcut, preparedPageWaiting, UNLOCKED, unlockVault } from './flows.mjs';
import { BINARY, HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = resolve(process.env.KELVO_E2E_ARTIFACTS ?? join(HERE, '../../build/e2e-artifacts'));
const T = { timeout: HANG_MS };
// --navy-bg (src/lib/context.hpp kStartBackground) as [r, g, b].
const NAVY = [0x09, 0x1a, 0x36];

function record(env) {
  const dir = join(ARTIFACTS, `first-frames-${process.pid}`);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const out = execFileSync('python3', [join(HERE, 'first_frames.py'), dir, BINARY], {
    env: { ...process.env, ...env },
    encoding: 'utf8',
    timeout: 60_000,
  });
  const { frames } = JSON.parse(out.trim().split('\n').pop());
  return {
    frames: frames.map((f) => ({ ...f, data: readFileSync(join(dir, f.file)) })),
    done: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// Pixels are BGRX.
const rgb = (data, i) => [data[i * 4 + 2], data[i * 4 + 1], data[i * 4]];
const near = (a, b, d) => a.every((v, k) => Math.abs(v - b[k]) <= d);
// The logo's violet (its gradient runs from about #4f46e5 to #6366f1).
const violet = ([r, g, b]) => b > 180 && b - r > 90 && b - g > 90 && r > 50;
// Light, colourless pixels: the splash's white and translucent white texts.
const light = ([r, g, b]) => Math.max(r, g, b) - Math.min(r, g, b) < 40 && 0.2126 * r + 0.7152 * g + 0.0722 * b > 80;

// The logo's box and the text pixels outside it, of one frame.
function analyse({ data, width, height }) {
  let n = 0;
  let [x0, y0, x1, y1] = [width, height, -1, -1];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (violet(rgb(data, y * width + x))) {
        n++;
        x0 = Math.min(x0, x);
        x1 = Math.max(x1, x);
        y0 = Math.min(y0, y);
        y1 = Math.max(y1, y);
      }
    }
  }
  const text = new Uint8Array(width * height);
  let texts = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const inLogo = n > 0 && x >= x0 - 4 && x <= x1 + 4 && y >= y0 - 4 && y <= y1 + 4;
      if (!inLogo && light(rgb(data, y * width + x))) {
        text[y * width + x] = 1;
        texts++;
      }
    }
  }
  return { logo: n, logoBottom: y1, text, texts };
}

for (const compositing of ['1', '0']) {
  test(`start frames, compositing ${compositing === '1' ? 'off' : 'on'}: navy from the first frame, the splash complete from its first text`, T, () => {
    const home = makeHome('kelvo-e2e-start-');
    const { frames, done } = record({ ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: compositing });
    try {
      assert.ok(frames.length > 10, `only ${frames.length} frames`);
      // Right after mapping, the X server shows the window as black until its
      // first frame is drawn (a compositor would not show it at all yet).
      const black = (f) => f.data.every((v, i) => i % 4 === 3 || v === 0);
      const drawn = frames.findIndex((f) => !black(f));
      assert.ok(drawn >= 0, 'the window never drew a frame');
      // The whole window when it is the first grab, else the middle band.
      const first = frames[drawn];
      let navy = 0;
      for (let i = 0; i < first.width * first.height; i++) if (near(rgb(first.data, i), NAVY, 6)) navy++;
      assert.ok(navy / (first.width * first.height) > 0.99,
        `the first frame (${first.ms} ms) is ${((100 * navy) / (first.width * first.height)).toFixed(1)} % navy, starting ${rgb(first.data, 0)}`);

      // Every frame before the page paints is navy too: no light flash in between.
      const bands = frames.slice(Math.max(1, drawn)).map((f) => ({ ...f, ...analyse(f) }));
      const firstText = bands.findIndex((f) => f.texts > 150);
      assert.ok(firstText >= 0, 'no frame shows text');
      for (const f of bands.slice(0, firstText)) {
        const centre = rgb(f.data, Math.floor(f.height / 2) * f.width + Math.floor(f.width / 2));
        assert.ok(f.logo > 0 || near(centre, NAVY, 30), `frame at ${f.ms} ms shows ${centre} before any text`);
      }

      const shown = bands[firstText];
      // The splash's logo is 92 px square: thousands of violet pixels; the login and first-run logo is 36 px.
      // How long the splash stays is the page's own rule, checked on its clock
      // below; frames reach the X server late under load, and with compositing
      // a loaded machine may show none of the splash before the first-run
      // screen. Then its first frame is that screen's.
      if (shown.logo <= 4000) {
        assert.ok(!bands.some((f) => f.logo > 4000), `a splash frame came after the first frame with text (${shown.ms} ms)`);
        assert.ok(shown.logo > 500, `the first frame with text (${shown.ms} ms) has ${shown.logo} logo pixels`);
        console.log(`# compositing ${compositing === '1' ? 'off' : 'on'}: no splash frame reached the screen; the first frame with text is the next screen's`);
        return;
      }
      const last = bands.findLast((f) => f.logo > 4000);

      // Same texts, same fonts: below the logo the two frames' text pixels coincide.
      const from = Math.max(shown.logoBottom, last.logoBottom) + 12;
      let differ = 0;
      let total = 0;
      for (let i = from * shown.width; i < shown.width * shown.height; i++) {
        if (shown.text[i] || last.text[i]) total++;
        if (shown.text[i] !== last.text[i]) differ++;
      }
      assert.ok(total > 300, `only ${total} text pixels below the logo`);
      assert.ok(differ / total < 0.08,
        `the first frame with text (${shown.ms} ms) differs from the splash's last (${last.ms} ms) in ${differ} of ${total} text pixels`);
    } finally {
      done();
    }
  });
}

// The splash's record of its life on the page clock (user-timing marks):
// it leaves no sooner than 700 ms after it was mounted, having drawn its texts.
test('the splash leaves 700 ms or more after it was mounted, by the page clock', T, async () => {
  const home = makeHome('kelvo-e2e-start-');
  const s = await launch({ env: home.env });
  try {
    await waitFor(() => s.execute("return document.querySelector('.screen.onboarding') !== null"), { what: 'the first-run screen' });
    const at = await s.execute(
      "return Object.fromEntries(performance.getEntriesByType('mark').filter((m) => m.name.startsWith('splash:')).map((m) => [m.name.slice(7), m.startTime]))",
    );
    assert.deepEqual(Object.keys(at).sort(), ['left', 'mounted', 'shown'], `the splash's marks: ${JSON.stringify(at)}`);
    // The splash counts from its mounted mark on the marks' own clock, which the
    // engine coarsens: a millisecond's give.
    assert.ok(at.left - at.mounted >= 699, `the splash left ${at.left - at.mounted} ms after it was mounted: ${JSON.stringify(at)}`);
    assert.ok(at.shown >= at.mounted, `the splash drew its texts before it was mounted: ${JSON.stringify(at)}`);
    console.log(`# splash: texts drawn ${(at.shown - at.mounted).toFixed(1)} ms, left ${(at.left - at.mounted).toFixed(1)} ms after mounting`);

    // The next screen's logo is the image the splash loaded, held in memory:
    // a new image of it is complete at once. Fetched afresh instead, it would
    // reach the screen frames after the texts beside it.
    const again = await s.execute(
      "const i = new Image(); i.src = document.querySelector('.screen.onboarding img').src; return { complete: i.complete, width: i.naturalWidth }",
    );
    assert.ok(again.complete && again.width > 0, `a new image of the logo waits for a fetch: ${JSON.stringify(again)}`);
  } finally {
    await s.close();
  }
});

// A lock shows a page loaded ahead, beneath the page shown, in a web view of
// its own (another window to the driver).
test('a lock opens the login screen without the splash, with what the page before it stored', T, async () => {
  const home = makeHome('kelvo-e2e-start-');
  const s = await launch({ env: { ...home.env, KELVO_TEST_KEEP_PAGE_AT_LOCK: '' } });
  try {
    await createLocalVault(s, 'Zq8!vR2#pL5@xW-start');
    const shownHandle = await preparedPageWaiting(s);
    // Stored while unlocked, after that page was loaded: a language chosen, and
    // this program start's state in session storage (with a key not ours).
    await s.execute(`localStorage.setItem('kelvo.lang', 'de');
      sessionStorage.setItem('kelvo.updateDismissed', '1');
      sessionStorage.setItem('elsewhere', 'x');`);
    await lockWithShortcut(s);
    const after = await s.execute(`return {
      handle: null,
      splash: performance.getEntriesByName('splash:mounted').length,
      shown: performance.getEntriesByName('page:shown').length,
      title: document.querySelector('.screen.login')?.textContent.includes(arguments[0]) ?? false,
      dismissed: sessionStorage.getItem('kelvo.updateDismissed'),
      elsewhere: sessionStorage.getItem('elsewhere'),
      hash: location.hash,
    };`, 'Entsperre deinen Tresor.');
    after.handle = await s.cmd('GET', '/window');
    assert.notEqual(after.handle, shownHandle, 'the page loaded ahead was shown');
    assert.deepEqual(
      { ...after, handle: 'new' },
      { handle: 'new', splash: 0, shown: 1, title: true, dismissed: '1', elsewhere: null, hash: '' },
    );
    // The page shown works as any other.
    await unlockVault(s, 'Zq8!vR2#pL5@xW-start');
    await waitFor(() => s.execute('return document.querySelector(arguments[0]) !== null', UNLOCKED), { what: 'the unlocked view' });
  } finally {
    await s.close();
  }
});

const rect = (s, css) =>
  s.execute('const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r ? r.top : null;', css);

const login = (s) => s.execute("return document.querySelector('.screen.login') !== null");

test('create and unlock forms: a focused password box looks focused, and the column holds still', T, async () => {
  const home = makeHome('kelvo-e2e-start-');
  const PASSWORD = 'Zq8!vR2#pL5@xW-start';
  let s = await launch({ env: home.env });
  try {
    await waitFor(() => s.execute("return document.querySelector('.screen.onboarding') !== null"), { what: 'the first-run screen' });
    await s.click(await s.find('button.option.local'));
    await waitFor(() => s.execute("return document.querySelector('#login-new') !== null"), { what: 'the create form' });

    const look = (css) =>
      s.execute(`const box = document.querySelector(arguments[0]).closest('.pwd-box');
        const st = getComputedStyle(box); return [st.borderColor, st.boxShadow, st.outlineStyle].join(' | ');`, css);
    await s.click(await s.find('#login-confirm'));
    await waitFor(() => s.execute("return document.activeElement?.id === 'login-confirm'"), { what: 'focus in the confirmation box' });
    const focused = await look('#login-confirm');
    const unfocused = await look('#login-new');
    assert.notEqual(focused, unfocused, 'a focused password box looks the same as an unfocused one');

    const title = await rect(s, '.screen.login .title');
    await s.type(await s.find('#login-new'), PASSWORD);
    await waitFor(() => s.execute("return document.querySelector('.strength-row') !== null"), { what: 'the strength row' });
    assert.equal(await rect(s, '.screen.login .title'), title, 'the strength row moved the form');

    await s.type(await s.find('#login-confirm'), PASSWORD);
    await waitFor(() => s.execute("return !document.querySelector('.screen.login button[type=\"submit\"]').disabled"), { what: 'the create button' });
    await s.click(await s.find('.screen.login button[type="submit"]'));
    await waitFor(async () => !(await login(s)), { what: 'the vault to open', timeout: 30_000 });
    await s.close();
    s = null;

    s = await launch({ env: home.env });
    await waitFor(() => s.execute("return document.querySelector('#login-unlock') !== null"), { what: 'the unlock form', timeout: 30_000 });
    const before = await rect(s, '.screen.login .title');
    await s.type(await s.find('#login-unlock'), 'not the password');
    await s.click(await s.find('.screen.login button[type="submit"]'));
    await waitFor(() => s.execute("return document.querySelector('.screen.login .error-row') !== null"), { what: 'the error row', timeout: 30_000 });
    // Within a pixel: the row's hairline border is rounded to whole device pixels.
    const after = await rect(s, '.screen.login .title');
    assert.ok(Math.abs(after - before) <= 1, `the error row moved the form from ${before} to ${after}`);
  } finally {
    await s?.close();
  }
});
