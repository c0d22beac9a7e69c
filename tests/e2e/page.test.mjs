// End-to-end checks of the page in the real window: both themes from the
// desktop's preference, the language picker and a native question dialog.
// The start screens are navy in both themes, so the theme is read from the palette.
// Pictures go to the artifacts folder.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { luma, readPng } from './png.mjs';
import { windowsTitled } from './native.mjs';
import { BINARY, HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const UI = join(HERE, '../../ui');
const ARTIFACTS = resolve(process.env.KELVO_E2E_ARTIFACTS ?? join(HERE, '../../build/e2e-artifacts'));
const FAKE_PORTAL = resolve(process.env.KELVO_FAKE_PORTAL ?? join(dirname(BINARY), 'fake_portal'));
const T = { timeout: HANG_MS };
// WebKit never answers a screenshot request while compositing is disabled (run.sh disables it).
const PICTURES = { WEBKIT_DISABLE_COMPOSITING_MODE: '0' };
// Elements that show the product name rather than interface texts.
const DATA = ['.brand-name'];

// An interface-text table as { key: text }, read from its source file.
function table(code) {
  const out = {};
  for (const line of readFileSync(join(UI, 'locales', `${code}.ts`), 'utf8').split('\n')) {
    const m = /^\s*("[^"]+"):\s*(".*"),?\s*$/.exec(line);
    // As shown: code spans lose their backticks.
    if (m) out[JSON.parse(m[1])] = JSON.parse(m[2]).replace(/`([^`]*)`/g, '$1');
  }
  return out;
}

function saveArtifact(name, png) {
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, name), png);
}

// The stand-in desktop settings portal, started with a colour scheme (0 none, 1 dark, 2 light).
async function startPortal(scheme) {
  const proc = spawn(FAKE_PORTAL, [String(scheme)], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.includes('ready'), { what: 'the fake settings portal' });
  return {
    set: (value) => proc.stdin.write(`${value}\n`),
    // Resolves once the process is gone: the next test's portal can only take
    // the bus name when this one has let go of it.
    stop: () =>
      new Promise((done) => {
        if (proc.exitCode !== null || proc.signalCode !== null) return done();
        proc.once('exit', () => done());
        proc.kill();
      }),
  };
}

function themeState(s) {
  return s.execute(`const root = document.documentElement;
    return { mounted: document.querySelector('#app .screen') !== null, theme: root.getAttribute('data-theme'),
             scheme: getComputedStyle(root).colorScheme, background: getComputedStyle(root).getPropertyValue('--bg').trim(),
             stored: localStorage.getItem('kelvo.theme') };`);
}

// The start screen's background as drawn, from a corner of the picture nothing else covers.
function backgroundLuma(png) {
  const { width, height, pixel } = readPng(png);
  assert.deepEqual({ width, height }, { width: 1200, height: 800 });
  return luma(pixel(4, height - 4));
}

for (const { name, portal, dark, other } of [
  { name: 'dark', portal: 1, dark: true, other: 2 },
  { name: 'light', portal: 2, dark: false, other: 1 },
]) {
  test(`with nothing stored and the desktop preferring ${name}, the first paint is ${name}, and it follows a switch`, T, async () => {
    const desktop = await startPortal(portal);
    let s;
    try {
      s = await launch({ env: { ...makeHome().env, ...PICTURES } });
      // Looked at from the first possible query: the page mounts in one go right
      // after its theme is applied, so the first look that finds it mounted must
      // already find the desktop's scheme.
      const first = await waitFor(
        async () => {
          const now = await themeState(s);
          return now.mounted && now;
        },
        { interval: 10, what: 'the page to mount' },
      );
      assert.deepEqual(
        { ...first, background: undefined },
        { mounted: true, theme: dark ? 'dark' : null, scheme: dark ? 'dark' : 'light', background: undefined, stored: null },
      );
      const png = await s.screenshot();
      saveArtifact(`theme-${name}.png`, png);
      const shade = backgroundLuma(png);
      assert.ok(shade < 50, `the start screen's navy is drawn (luma ${shade.toFixed(1)})`);
      assert.equal(await s.execute("return document.documentElement.classList.contains('dark-bg')"), true);
      assert.ok(readPng(png).colours > 20, 'text and logo are drawn');

      desktop.set(other);
      const switched = await waitFor(
        async () => {
          const now = await themeState(s);
          return now.theme === (dark ? null : 'dark') && now;
        },
        { what: `the page to follow the desktop's switch away from ${name}` },
      );
      assert.equal(switched.scheme, dark ? 'light' : 'dark');
      assert.notEqual(switched.background, first.background, 'the palette changed');
      assert.equal(switched.stored, null, 'following the desktop stores no choice');
    } finally {
      if (s) await s.close();
      await desktop.stop();
    }
  });
}

// Every visible text of the page except the values, in document order.
function visibleTexts(s) {
  return s.execute(
    `const skip = arguments[0].map((css) => document.querySelector(css));
     const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
     const texts = [];
     const joined = new Set();
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       let el = node.parentElement;
       // A text with code spans is several nodes: take the element that holds them all.
       if (el.classList.contains('code-span')) el = el.parentElement;
       const whole = el.querySelector(':scope > .code-span') !== null;
       if (whole && joined.has(el)) continue;
       if (whole) joined.add(el);
       const text = (whole ? el.textContent : node.textContent).trim();
       if (!text || skip.some((d) => d && d.contains(el))) continue;
       const style = getComputedStyle(el);
       if (el.getClientRects().length === 0 || style.visibility === 'hidden') continue;
       texts.push(text);
     }
     return { texts, lang: document.documentElement.lang, modal: document.querySelector('dialog[open]') !== null };`,
    DATA,
  );
}

test('the language picker changes every visible text at once, and the choice survives a restart', T, async () => {
  const en = Object.values(table('en'));
  const fr = Object.values(table('fr'));
  const home = makeHome();
  let frenchTexts;

  const s = await launch({ env: { ...home.env, ...PICTURES } });
  try {
    await waitFor(() => s.execute("return document.querySelector('.screen.onboarding') !== null"), {
      what: 'the first-run screen',
    });
    const before = await visibleTexts(s);
    assert.equal(before.lang, 'en');
    assert.ok(before.texts.length >= 5, `texts shown: ${before.texts}`);
    for (const text of before.texts) assert.ok(en.includes(text) || text === 'English', `English text: ${text}`);
    saveArtifact('language-en.png', await s.screenshot());

    await s.click(await s.find('button.lp-pill'));
    await waitFor(() => s.execute("return document.querySelector('dialog[open] .lp-option[lang=\"fr\"]') !== null"), {
      what: 'the language list',
    });
    saveArtifact('language-picker.png', await s.screenshot());
    await s.click(await s.find('dialog[open] .lp-option[lang="fr"]'));

    // The first look that finds any text changed must find all of them changed.
    const after = await waitFor(
      async () => {
        const now = await visibleTexts(s);
        return !now.modal && now.texts.join('\n') !== before.texts.join('\n') && now;
      },
      { what: 'the texts to change' },
    );
    assert.equal(after.lang, 'fr');
    assert.equal(after.texts.length, before.texts.length);
    after.texts.forEach((text, i) => {
      assert.notEqual(text, before.texts[i], `"${before.texts[i]}" was replaced`);
      assert.ok(fr.includes(text) || text === 'Français', `French text: ${text}`);
    });
    assert.equal(await s.execute("return localStorage.getItem('kelvo.lang')"), 'fr');
    assert.equal(await s.execute("return document.querySelector('.brand-name').textContent"), 'Kelvo', 'the name stays');
    saveArtifact('language-fr.png', await s.screenshot());
    frenchTexts = after.texts;
  } finally {
    await s.close();
  }

  const again = await launch({ env: home.env });
  try {
    // The first look at the mounted page already finds the stored language.
    await waitFor(() => again.execute("return document.querySelector('.screen.onboarding') !== null"), {
      what: 'the first-run screen',
    });
    const restarted = await visibleTexts(again);
    assert.equal(restarted.lang, 'fr');
    assert.deepEqual(restarted.texts, frenchTexts);
  } finally {
    await again.close();
  }
});


test('a question opens a native dialog whose answer reaches the page', T, async () => {
  const en = table('en');
  const title = en['login.forgot.title'];
  const s = await launch({ env: makeHome().env });
  try {
    await s.facts();
    // The question goes through the page's own bridge, as the page's askDialog sends it.
    const ask = () =>
      s.execute(
        `window.__e2eAsk = { state: 'pending' };
         window.__KELVO_IPC__.invoke('shell:dialog|message', arguments[0]).then(
           (pressed) => (window.__e2eAsk = { state: 'ok', answer: pressed === arguments[1] }),
           (error) => (window.__e2eAsk = { state: 'error', error: String(error) }));`,
        { message: en['login.forgot.body1'], title, kind: 'warning', buttons: { ok: en['login.forgot.close'], cancel: en['common.cancel'] } },
        en['login.forgot.close'],
      );
    // Keys pressed in the dialog: the safe button has the focus, so Return and
    // Escape decline; the confirming button sits one step back.
    const cases = [
      { keys: ['Return'], answer: false },
      { keys: ['shift+Tab', 'Return'], answer: true },
      { keys: ['Escape'], answer: false },
      { keys: ['shift+Tab', 'Tab', 'Return'], answer: false },
    ];
    for (const { keys, answer } of cases) {
      assert.deepEqual(windowsTitled(title), [], 'no dialog before the question');
      await ask();
      const [dialog] = await waitFor(() => {
        const found = windowsTitled(title);
        return found.length === 1 && found;
      }, { what: 'the native dialog' });
      assert.equal(await s.execute('return window.__e2eAsk.state'), 'pending', 'the page waits for the answer');
      execFileSync('xdotool', ['windowfocus', '--sync', dialog], { timeout: 10_000 });
      execFileSync('xdotool', ['key', '--delay', '50', ...keys], { timeout: 10_000 });
      const shown = await waitFor(
        () =>
          s.execute(`const a = window.__e2eAsk;
                     return a.state === 'ok' && { answer: a.answer };`),
        { what: `the answer to ${keys.join('+')}` },
      );
      assert.deepEqual(shown, { answer }, keys.join('+'));
      await waitFor(() => windowsTitled(title).length === 0, { what: 'the dialog to close' });
    }
  } finally {
    await s.close();
  }
});

// The start screens are navy in both themes; the unlocked vault shows the palette itself.
for (const { name, portal, dark } of [
  { name: 'dark', portal: 1, dark: true },
  { name: 'light', portal: 2, dark: false },
]) {
  test(`the unlocked vault is drawn in the ${name} palette when the desktop prefers ${name}`, T, async () => {
    const desktop = await startPortal(portal);
    let s;
    try {
      s = await launch({ env: { ...makeHome().env, ...PICTURES } });
      const shown = (css) =>
        waitFor(() => s.execute('return document.querySelector(arguments[0]) !== null', css), { what: css, timeout: 30_000 });
      await shown('.screen.onboarding');
      await s.click(await s.find('button.option.local'));
      await shown('#login-new');
      for (const css of ['#login-new', '#login-confirm']) await s.type(await s.find(css), 'Zq8!vR2#pL5@xW-palette');
      await waitFor(
        () => s.execute("return document.querySelector('.screen.login button[type=\"submit\"]').disabled === false"),
        { what: 'the create button to enable' },
      );
      await s.click(await s.find('.screen.login button[type="submit"]'));
      await shown('.screen.home, .desktop-shell');
      assert.equal((await themeState(s)).theme, dark ? 'dark' : null);
      const png = await s.screenshot();
      saveArtifact(`palette-${name}.png`, png);
      const { width, height, pixel } = readPng(png);
      assert.deepEqual({ width, height }, { width: 1200, height: 800 });
      const shade = luma(pixel(4, height - 4));
      assert.ok(dark ? shade < 60 : shade > 220, `the ${name} palette's background is drawn (luma ${shade.toFixed(1)})`);
    } finally {
      if (s) await s.close();
      await desktop.stop();
    }
  });
}
