// End-to-end: the help screen and the privacy page in the real window, in the
// desktop frame's centred card at 1200 × 800 and full screen at 800 × 650 —
// the tour and the version line, a message sent through the contact form
// ending on the not-configured text with everything typed kept, the e-mail
// field stopping at 80 characters, the privacy page's sections with their
// muted phrases, nothing serious for the accessibility checker, and back. A picture of each is kept with the artifacts.
import assert from 'node:assert/strict';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { assertAccessible, setTheme } from './axe.mjs';
import { FRAME, PICTURES, createVaultToFrame, picture, ref, resize, selectView, textOf, textsOf } from './desktop.mjs';
import { createLocalVault, shown, typeInto } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const T = { timeout: HANG_MS };
const ARTIFACTS = join(resolve(process.env.KELVO_E2E_ARTIFACTS ?? 'build/e2e-artifacts'), 'help');
const PASSWORD = 'Zq8!vR2#pL5@xW-help';
const NOT_CONFIGURED = "Messaging isn't available right now. Please try again later.";

const LAYOUTS = [
  { name: 'frame', width: 1200, height: 800, start: createVaultToFrame, host: '.ds-center-card' },
  { name: 'full-screen', width: 800, height: 650, start: (s) => createLocalVault(s, PASSWORD), host: null },
];

// Brought to the middle first: full screen, the bottom bar covers the lowest controls.
async function clickCss(s, css) {
  const el = await s.find(css);
  await s.execute("arguments[0].scrollIntoView({ block: 'center' })", ref(el));
  await s.click(el);
}

// From the settings row when the settings show one, else straight through the navigation store.
async function open(s, screen) {
  const row = `[data-settings-row="${screen}"]`;
  if (await s.execute('return document.querySelector(arguments[0]) !== null', row)) await clickCss(s, row);
  else await s.execute('window.__KELVO_STORES__.navStore.go(arguments[0])', screen);
  await shown(s, `.screen[data-screen="${screen}"]`, `the ${screen} screen`);
}

async function toSettings(s, layout) {
  if (layout.name === 'frame') {
    await selectView(s, 'settings');
  } else {
    await s.execute("window.__KELVO_STORES__.navStore.go('settings')");
    await shown(s, '.screen.settings-screen', 'the settings');
  }
}

// In both palettes: checked and pictured; the light one is left on.
async function checkBoth(s, page, layout) {
  for (const theme of ['dark', 'light']) {
    await setTheme(s, theme);
    await assertAccessible(s, `${page}, ${layout.name}, ${theme}`);
    await picture(s, ARTIFACTS, `${page}-${layout.name}-${theme}`);
  }
}

const placed = (s, screen, host) =>
  s.execute(
    `const el = document.querySelector('.screen[data-screen="' + arguments[0] + '"]');
     return arguments[1] ? el.closest(arguments[1]) !== null : el.closest('.ds-center-card') === null;`,
    screen,
    host,
  );

for (const layout of LAYOUTS) {
  test(`${layout.name} at ${layout.width} × ${layout.height}: help, the contact form and the privacy page`, T, async () => {
    const s = await launch({ env: { ...makeHome().env, ...PICTURES } });
    try {
      await resize(s, layout.width, layout.height);
      await layout.start(s);
      await toSettings(s, layout);

      await open(s, 'help');
      assert.equal(await placed(s, 'help', layout.host), true, 'where the help screen is shown');
      assert.deepEqual(await textsOf(s, '.help-screen .section'), ['GETTING STARTED', 'EVERYDAY USE', 'SAFETY', 'CONTACT SUPPORT']);
      assert.equal(await textOf(s, '[data-topic="help.topic.copy.title"] .muted'), 'Settings → Clear clipboard');
      await waitFor(async () => /^KELVO · \d+\.\d+\.\d+/.test((await textOf(s, '[data-help-version]')) ?? ''), {
        what: 'the version in the footer',
      });
      assert.equal(await s.execute("return document.querySelector('[data-contact-email]')"), null, 'no direct address');

      await picture(s, ARTIFACTS, `help-tour-${layout.name}`);

      // Typed keys stop at the field's limit.
      await typeInto(s, '#help-email', `${'a'.repeat(78)}@example.org`);
      assert.equal(await s.execute("return document.querySelector('#help-email').value.length"), 80);
      await typeInto(s, '#help-email', 'me@example.org');
      await typeInto(s, '#help-subject', 'Crash on lock');
      await typeInto(s, '#help-message', 'It froze after the second lock.');
      const sendDisabled = () => s.execute("return document.querySelector('[data-help-send]').disabled");
      assert.equal(await sendDisabled(), true, 'no consent yet');
      await clickCss(s, '.help-screen .consent input');
      assert.equal(await sendDisabled(), false);
      await clickCss(s, '[data-help-send]');
      await waitFor(async () => (await textOf(s, '.help-screen [role="alert"]')) === NOT_CONFIGURED, {
        what: 'the not-configured text',
      });
      assert.deepEqual(
        await s.execute(
          `return ['#help-email', '#help-subject', '#help-message'].map((c) => document.querySelector(c).value)
             .concat(document.querySelector('.help-screen .consent input').checked, document.querySelector('[data-help-send]').disabled)`,
        ),
        ['me@example.org', 'Crash on lock', 'It froze after the second lock.', true, false],
        'what was typed stays, and the button can be used again',
      );
      assert.equal(await s.execute("return document.querySelector('.help-screen [role=\"status\"]')"), null, 'no sent toast');
      await checkBoth(s, 'help', layout);

      await clickCss(s, '.help-screen .nav-back');
      await waitFor(() => s.execute("return document.querySelector('.screen[data-screen=\"help\"]') === null"), { what: 'help to close' });

      await open(s, 'privacy');
      assert.equal(await placed(s, 'privacy', layout.host), true, 'where the privacy page is shown');
      assert.deepEqual(await textsOf(s, '.privacy-screen .section'), [
        'WHERE YOUR DATA LIVES', 'ENCRYPTION', 'PERSONAL DATA', 'CLOUD SYNC (GOOGLE DRIVE)', 'THINGS TO KEEP IN MIND',
      ]);
      assert.equal((await textsOf(s, '.privacy-screen .topic-title')).length, 16);
      assert.deepEqual(await textsOf(s, '.privacy-screen .topic-text .muted'), [
        'Clear clipboard',
        'Settings → Manage apps',
        'Hidden app data',
        'Settings → Sync & backup → Disconnect',
        'Google Account → Security → Third-party apps with account access',
        'Settings → Help & support',
      ]);
      const tracking = await textOf(s, '[data-topic="privacy.personal.tracking.title"] .topic-text');
      assert.match(tracking, /“Fetch website icons” is on \(off by default\)/);
      assert.match(tracking, /“Check for compromised passwords” is on \(on by default\)/);
      assert.doesNotMatch(tracking, /Apple|App Store/);
      assert.equal(await textOf(s, '.privacy-screen .footer'), 'LAST UPDATED · 23 JUNE 2026');
      // The pointer that pressed help's back button would rest, hovering, on this one.
      await s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', actions: [{ type: 'pointerMove', x: 1, y: 1 }] }] });
      await s.cmd('DELETE', '/actions');
      await checkBoth(s, 'privacy', layout);
      await s.execute(
        "document.querySelector('[data-topic=\"privacy.personal.tracking.title\"]').scrollIntoView({ block: 'center' })",
      );
      await picture(s, ARTIFACTS, `privacy-network-${layout.name}`);

      await clickCss(s, '.privacy-screen .nav-back');
      await waitFor(() => s.execute("return document.querySelector('.screen[data-screen=\"privacy\"]') === null"), {
        what: 'privacy to close',
      });
      await shown(s, layout.name === 'frame' ? FRAME : '.screen.settings-screen', 'where the page was opened from');
    } finally {
      await s.close();
    }
  });
}
