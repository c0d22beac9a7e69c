// End-to-end: the settings in the real window, in the desktop frame's pane at
// 1200 × 800 and full screen at 800 × 650. Switches flipped in either layout
// are still set after the program starts again (and a vault without entry
// addresses fetches no icon); deleting the vault waits 3 s before its confirm
// can be pressed, then leaves no vault file and no icon cache behind.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { FRAME, PICTURES, picture, ref, resize, saved, selectView, store, unlockToFrame } from './desktop.mjs';
import { assertAccessible, setTheme } from './axe.mjs';
import { LOGIN } from './bigvault.mjs';
import { fakeWeb } from './fakeweb.mjs';
import { createLocalVault, iconsIdle, shown } from './flows.mjs';
import { BINARY, HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const T = { timeout: HANG_MS };
const PASSWORD = 'Zq8!vR2#pL5@xW-desktop';
const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const ARTIFACTS = join(resolve(process.env.KELVO_E2E_ARTIFACTS ?? 'build/e2e-artifacts'), 'settings');
const SWITCHES = ['autoLock', 'clipboard', 'checkBreaches', 'fetchFavicons', 'warnUpdates'];

const PANE = '.ds-detail-col.settings-pane';
const SCREEN = '.screen.settings-screen';

// Icons go to the fake service only: any request there is a fetch.
function iconEnv(web) {
  const env = web.env(['icons.test']);
  env.KELVO_TEST_ICON_SERVICE_URL = web.url('icons.test', '');
  return env;
}

const switchStates = (s, root) =>
  s.execute(
    `const [root, keys] = arguments;
     return Object.fromEntries(keys.map((k) => [k, document.querySelector(root + ' [data-settings-row="' + k + '"] [role="switch"]')?.getAttribute('aria-checked') ?? null]));`,
    root,
    SWITCHES,
  );

async function flip(s, root, key) {
  const before = await switchStates(s, root);
  await clickCss(s, `${root} [data-settings-row="${key}"] [role="switch"]`);
  await waitFor(async () => (await switchStates(s, root))[key] !== before[key], { what: `the ${key} switch to flip` });
}

async function openPane(s) {
  await resize(s, 1200, 800);
  await shown(s, FRAME, 'the desktop frame');
  await selectView(s, 'settings');
  await shown(s, PANE, 'the settings pane');
}

// Narrowed while the frame shows its settings, the window shows the full-screen settings.
async function openScreen(s) {
  await openPane(s);
  await resize(s, 800, 650);
  await shown(s, SCREEN, 'the full-screen settings');
}

// The web site's address the page was built with, as the build wrote it down.
function builtSiteUrl() {
  const file = join(dirname(BINARY), 'page-settings.txt');
  const line = existsSync(file) ? readFileSync(file, 'utf8').split('\n').find((l) => l.startsWith('KELVO_SITE_URL=')) : null;
  return line ? line.slice('KELVO_SITE_URL='.length) : 'https://kelvosecuritymanager.com';
}

// Scrolled to the middle first: the full screen's tab bar covers the bottom rows.
async function clickCss(s, css) {
  const id = await s.find(css);
  await s.execute("arguments[0].scrollIntoView({ block: 'center' })", ref(id));
  await s.click(id);
}

// The rows whose second line sits beside the label instead of under it.
const oneLineRows = (s, root) =>
  s.execute(
    `return [...document.querySelectorAll(arguments[0] + ' .settings-row')].filter((row) => {
      const label = row.querySelector('.srow-label')?.getBoundingClientRect();
      const sub = row.querySelector('.srow-sub')?.getBoundingClientRect();
      return label && sub && sub.top < label.bottom - 1;
    }).map((row) => row.dataset.settingsRow)`,
    root,
  );

const dataDir = (home) => join(home.env.XDG_DATA_HOME, DATA_FOLDER);

test('switches set in both layouts are kept across a restart, and no icon is fetched', T, async () => {
  const web = await fakeWeb();
  await web.reset();
  const home = makeHome('kelvo-e2e-settings-');
  const env = { ...home.env, ...iconEnv(web), ...PICTURES };
  const s = await launch({ env });
  try {
    await resize(s, 1200, 800);
    await createLocalVault(s, PASSWORD);
    // One entry without an address: turning icons on has nothing to fetch.
    await s.execute('window.__KELVO_STORES__.vaultStore.create({ ...arguments[0], name: "Notebook", url: "", password: "" })', LOGIN);
    await saved(s);
    await web.clearRequests();

    await openPane(s);
    assert.deepEqual(await switchStates(s, PANE), {
      autoLock: 'true', clipboard: 'false', checkBreaches: 'true', fetchFavicons: 'false', warnUpdates: 'true',
    });
    await picture(s, ARTIFACTS, 'pane-defaults');
    assert.equal(
      await s.execute("return document.querySelector(arguments[0] + ' [data-settings-row=\"website\"] .sub')?.textContent.trim()", PANE),
      new URL(builtSiteUrl()).hostname,
    );
    await flip(s, PANE, 'autoLock');
    await flip(s, PANE, 'fetchFavicons');
    await clickCss(s, `${PANE} [data-settings-row="theme"]`);
    await shown(s, 'dialog[data-dialog="theme"][open]', 'the theme chooser');
    await picture(s, ARTIFACTS, 'pane-theme-chooser');
    await assertAccessible(s, 'the theme chooser');
    await clickCss(s, 'dialog[data-dialog="theme"] [data-theme-option="dark"]');
    await waitFor(() => s.execute("return document.querySelector('dialog[data-dialog=\"theme\"]') === null"), { what: 'the chooser to close' });

    await openScreen(s);
    await flip(s, SCREEN, 'clipboard');
    await flip(s, SCREEN, 'checkBreaches');
    await flip(s, SCREEN, 'warnUpdates');
    await picture(s, ARTIFACTS, 'screen-flipped');
    await saved(s);
    assert.deepEqual(await store(s, 'settings'), {
      ...(await store(s, 'settings')),
      autoLock: false, clearClipboard: true, checkBreaches: false, fetchFavicons: true, warnUpdates: false, theme: 'dark',
    });
  } finally {
    await s.close();
  }

  const again = await launch({ env });
  try {
    await resize(again, 1200, 800);
    await unlockToFrame(again, PASSWORD);
    const expected = { autoLock: 'false', clipboard: 'true', checkBreaches: 'false', fetchFavicons: 'true', warnUpdates: 'false' };
    await openPane(again);
    assert.deepEqual(await switchStates(again, PANE), expected);
    assert.equal(await again.execute("return document.querySelector(arguments[0] + ' [data-settings-row=\"theme\"] .sub')?.textContent.trim()", PANE), 'Dark');
    assert.equal(await again.execute("return document.documentElement.dataset.theme === 'dark'"), true);
    await picture(again, ARTIFACTS, 'pane-after-restart');
    await openScreen(again);
    assert.deepEqual(await switchStates(again, SCREEN), expected);
    // Every row, the shared pickers' too, shows its second line under its label.
    assert.deepEqual(await oneLineRows(again, SCREEN), []);
    await picture(again, ARTIFACTS, 'screen-after-restart');
    for (const theme of ['light', 'dark']) {
      await setTheme(again, theme);
      await assertAccessible(again, `the full-screen settings, ${theme}`);
    }
    // Icons were on through both starts: the run the unlock began has ended
    // without a request, and nothing asked the icon service.
    const icons = await iconsIdle(again);
    assert.equal(icons.requests, 0, JSON.stringify(icons));
    assert.deepEqual(await web.requests(), []);
  } finally {
    await again.close();
  }
});

// The delete confirm's arming time.
const DELETE_ARM_MS = 3000;

for (const [layout, root] of [
  ['pane', PANE],
  ['full screen', SCREEN],
]) {
  test(`delete (${layout}): disarmed for 3 s, then the vault and the icon cache are gone`, T, async () => {
    const home = makeHome('kelvo-e2e-settings-delete-');
    const s = await launch({ env: { ...home.env, ...PICTURES } });
    try {
      await resize(s, 1200, 800);
      await createLocalVault(s, PASSWORD);
      // A second save leaves a backup beside the vault; an icon leaves the cache.
      await s.execute('window.__KELVO_STORES__.vaultStore.create({ ...arguments[0], name: "Mail", url: "", password: "" })', LOGIN);
      await saved(s);
      const icon = await s.invoke('favicon_cache_set', { domain: 'mail.test', dataUrl: 'data:image/png;base64,iVBORw0KGgo=' });
      assert.equal(icon.ok, true, JSON.stringify(icon.error));
      const dir = dataDir(home);
      await waitFor(() => ['vault.kelvo', 'vault.kelvo.bak', 'favicons.json'].every((f) => existsSync(join(dir, f))), {
        what: 'the vault, its backup and the icon cache on disk',
      });

      if (layout === 'pane') await openPane(s);
      else await openScreen(s);
      // The confirm arms after DELETE_ARM_MS on a page timer, held here until
      // released, so a slow driver or screenshot cannot arm it early.
      const confirm = 'dialog[data-dialog="delete-vault"] [data-action="confirm-delete"]';
      await s.holdTimers(DELETE_ARM_MS);
      await clickCss(s, `${root} [data-settings-action="delete"]`);
      await shown(s, confirm, 'the delete dialog');
      assert.equal(await s.held(), 1, `one arming of ${DELETE_ARM_MS} ms running`);
      // A click while disarmed does nothing.
      const early = await s.execute(
        `const b = document.querySelector(arguments[0]);
         const wasDisabled = b.disabled;
         b.click();
         return wasDisabled;`,
        confirm,
      );
      assert.equal(early, true, 'disarmed until its time is up');
      await picture(s, ARTIFACTS, `delete-arming-${layout.replace(' ', '-')}`);
      assert.ok(existsSync(join(dir, 'vault.kelvo')), 'nothing deleted while disarmed');
      assert.equal(await s.execute('return document.querySelector(arguments[0]).disabled', confirm), true, 'still disarmed');
      assert.equal(await s.releaseTimers(), 1);
      await waitFor(() => s.execute('return document.querySelector(arguments[0]).disabled === false', confirm), { what: 'the confirm to arm' });
      await picture(s, ARTIFACTS, `delete-armed-${layout.replace(' ', '-')}`);
      await assertAccessible(s, `the armed delete dialog (${layout})`);

      await clickCss(s, confirm);
      await shown(s, '.screen.login, .screen.onboarding', 'the login or first-run screen');
      await picture(s, ARTIFACTS, `delete-done-${layout.replace(' ', '-')}`);
      const left = existsSync(dir) ? readdirSync(dir) : [];
      for (const f of ['vault.kelvo', 'vault.kelvo.bak', 'favicons.json']) assert.equal(left.includes(f), false, `${f} is gone (left: ${left.join(', ')})`);
      assert.equal(await s.execute('return window.__KELVO_STORES__.vaultStore.unlocked'), false);
    } finally {
      await s.close();
    }
  });
}
