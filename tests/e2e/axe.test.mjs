// End-to-end: the accessibility checker on the screens before the desktop
// frame — the splash, the first-run screen, the create and unlock forms at
// 1200 × 800 and 800 × 650, and the full-screen home, list, editor, generator,
// detail and delete question at 800 × 650 — in both themes: nothing serious
// or critical; a keyboard focus ring shows in both themes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { assertAccessible, injectAxe, setTheme } from './axe.mjs';
import { lockWithShortcut, shown, typeInto, unlockVault } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';
import { resize } from './desktop.mjs';

const T = { timeout: HANG_MS };
const PASSWORD = 'Zq8!vR2#pL5@xW-axe';
const SIZES = [
  [1200, 800],
  [800, 650],
];
const THEMES = ['light', 'dark'];
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Both themes; the light one is left on.
async function bothThemes(s, label, options) {
  for (const theme of THEMES) {
    await setTheme(s, theme);
    await assertAccessible(s, `${label}, ${theme}`, options);
  }
  await setTheme(s, 'light');
}

async function pressTab(s) {
  await s.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' }] }],
  });
  await s.cmd('DELETE', '/actions');
}

// The keyboard focus ring: a solid outline of at least 2 px on the focused control.
const focusRing = (s) =>
  s.execute(
    `const el = document.activeElement;
     if (!el || el === document.body || !el.matches(':focus-visible')) return null;
     const st = getComputedStyle(el);
     return { style: st.outlineStyle, width: parseFloat(st.outlineWidth), colour: st.outlineColor };`,
  );

async function clickCss(s, css) {
  const id = await s.find(css);
  await s.execute("arguments[0].scrollIntoView({ block: 'center' })", { [ELEMENT]: id });
  await s.click(id);
}

async function clickText(s, css, text) {
  const ref = await waitFor(
    () => s.execute('return [...document.querySelectorAll(arguments[0])].find((el) => el.textContent.trim() === arguments[1]) ?? null', css, text),
    { what: `${css} reading ${JSON.stringify(text)}` },
  );
  const id = Object.values(ref)[0];
  await s.execute("arguments[0].scrollIntoView({ block: 'center' })", { [ELEMENT]: id });
  await s.click(id);
}

// The splash shows for under a second, less than axe's script takes to reach
// the page; its markup is copied while it shows and checked afterwards in
// place, on top of the page, with the same style sheet.
const captureSplash = (s) =>
  waitFor(() => s.execute("const el = document.querySelector('#app .screen.splash:not(.pending)'); return el && el.outerHTML"), {
    interval: 20,
    what: 'the splash, drawn',
  });

async function checkSplashCopy(s, html, label) {
  await s.execute(
    `const box = document.createElement('div');
     box.id = 'axe-splash-copy';
     box.style.cssText = 'position: fixed; inset: 0; z-index: 9999; display: flex; flex-direction: column';
     box.innerHTML = arguments[0];
     document.querySelector('#app').append(box);`,
    html,
  );
  try {
    await bothThemes(s, label, { context: '#axe-splash-copy' });
  } finally {
    await s.execute("document.querySelector('#axe-splash-copy')?.remove()");
  }
}

test('start screens at 1200 × 800 and 800 × 650, both themes: splash, first run, create and unlock forms', T, async () => {
  const s = await launch({ env: makeHome().env });
  try {
    const splash = await captureSplash(s);
    await shown(s, '.screen.onboarding', 'the first-run screen');
    await injectAxe(s);
    // axe runs under the page's own content policy, which still refuses compiled strings.
    assert.equal(await s.execute("try { new Function('return 1')(); return 'allowed'; } catch (e) { return e.name; }"), 'EvalError');
    for (const [w, h] of SIZES) {
      await resize(s, w, h);
      await checkSplashCopy(s, splash, `splash at ${w} × ${h}`);
      await bothThemes(s, `first run at ${w} × ${h}`);
    }

    await clickCss(s, 'button.option.local');
    await shown(s, '#login-new', 'the create form');
    await typeInto(s, '#login-new', PASSWORD);
    await typeInto(s, '#login-confirm', PASSWORD);
    // Checked with the main button enabled: a disabled one is exempt from the contrast rule.
    await waitFor(() => s.execute("return document.querySelector('.screen.login button[type=\"submit\"]').disabled === false"), {
      what: 'the create button to enable',
    });
    for (const [w, h] of SIZES) {
      await resize(s, w, h);
      await bothThemes(s, `create form at ${w} × ${h}`);
    }
    await clickCss(s, '.screen.login button[type="submit"]');
    await waitFor(() => s.execute("return document.querySelector('#login-unlock, #login-new') === null"), { what: 'the vault to open' });

    await lockWithShortcut(s);
    await typeInto(s, '#login-unlock', PASSWORD);
    for (const [w, h] of SIZES) {
      await resize(s, w, h);
      await bothThemes(s, `unlock form at ${w} × ${h}`);
    }
    await resize(s, 800, 650);
    await unlockVault(s, PASSWORD);
  } finally {
    await s.close();
  }
});

test('full-screen screens at 800 × 650, both themes: home, editor, generator, detail, delete question, list', T, async () => {
  const s = await launch({ env: makeHome().env });
  try {
    await resize(s, 800, 650);
    await shown(s, '.screen.onboarding', 'the first-run screen');
    await clickCss(s, 'button.option.local');
    await shown(s, '#login-new', 'the create form');
    await typeInto(s, '#login-new', PASSWORD);
    await typeInto(s, '#login-confirm', PASSWORD);
    await waitFor(() => s.execute("return document.querySelector('.screen.login button[type=\"submit\"]').disabled === false"), {
      what: 'the create button to enable',
    });
    await clickCss(s, '.screen.login button[type="submit"]');
    await shown(s, '.screen.home', 'the home screen');
    await waitFor(() => s.execute("return document.querySelector('.screen.home .health')?.getAttribute('aria-busy') === 'false'"), {
      what: 'the health figures',
    });
    await bothThemes(s, 'home, empty');
    await pressTab(s);
    for (const theme of THEMES) {
      await setTheme(s, theme);
      const ring = await focusRing(s);
      assert.ok(ring && ring.style === 'solid' && ring.width >= 2, `a focus ring in the ${theme} theme: ${JSON.stringify(ring)}`);
    }
    await setTheme(s, 'light');

    await clickText(s, '.screen.home .quick-card .quick-title', 'New folder');
    await shown(s, '.screen.entry-editor', 'the entry editor');
    await bothThemes(s, 'editor, empty');
    await typeInto(s, '.screen.entry-editor input[placeholder="e.g. Google"]', 'Mailbox');
    await typeInto(s, '.screen.entry-editor input[placeholder="your-handle"]', 'me@example.com');
    await clickCss(s, '.screen.entry-editor button.generate');
    await shown(s, '.screen.gen-screen', 'the generator');
    await waitFor(() => s.execute("const p = document.querySelector('.gen-pwd'); return p && !p.classList.contains('gen-dim')"), {
      what: 'a generated password',
    });
    await bothThemes(s, 'generator');
    await clickText(s, '.screen.gen-screen .gen-use', 'Use');
    await waitFor(() => s.execute("return document.querySelector('#entry-password')?.value.length > 0"), { what: 'the password in the form' });
    await bothThemes(s, 'editor, filled');

    await clickCss(s, '.screen.entry-editor .nav-save');
    await shown(s, '.screen.entry-detail', 'the detail');
    await clickCss(s, '.screen.entry-detail button[aria-label="Show password"]');
    await shown(s, '.screen.entry-detail .pwd-shown', 'the revealed password');
    await bothThemes(s, 'detail, password shown');
    await clickCss(s, '.screen.entry-detail .delete-row');
    await shown(s, 'dialog.modal-host[open]', 'the delete question');
    await bothThemes(s, 'delete question');
    await clickText(s, 'dialog.modal-host[open] button', 'Cancel');
    await waitFor(() => s.execute("return document.querySelector('dialog.modal-host[open]') === null"), { what: 'the question to close' });

    await clickCss(s, '.screen.entry-detail .nav-back');
    await shown(s, '.screen.home', 'the home screen');
    await bothThemes(s, 'home, one entry');
    await clickCss(s, '.screen.home .home-search');
    await shown(s, '.screen.entry-list', 'the list');
    await bothThemes(s, 'list');
    assert.equal(await s.execute("return document.querySelectorAll('.screen.entry-list .entry-row').length"), 1);
  } finally {
    await s.close();
  }
});
