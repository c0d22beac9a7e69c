// End-to-end: the security audit in the real window, against the scripted web
// (fakeweb.mjs) for the breach check. The frame's audit pane lists the weak,
// short and reused passwords; while the range service fails it says the check
// could not be done, never "All clear"; Re-check looks every password up again
// and the breached entry is tagged. Narrowed to 800 px the same screen is the
// full-screen audit. A vault just created is all clear at once. Screenshots
// of each step.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { FRAME, PICTURES, createVaultToFrame, picture, resize, selectView, textOf } from './desktop.mjs';
import { fakeWeb } from './fakeweb.mjs';
import { shown } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const T = { timeout: HANG_MS };
const ARTIFACTS = join(resolve(process.env.KELVO_E2E_ARTIFACTS ?? 'build/e2e-artifacts'), 'audit');
const sha1 = (text) => createHash('sha1').update(text, 'utf8').digest('hex').toUpperCase();

const LOGINS = [
  { id: 'a-1', name: 'Bank', password: 'Kj8#mPq2$vLx9!nR-audit' },
  { id: 'a-2', name: 'Tiny', password: 'abc' },
  { id: 'a-3', name: 'Mail', password: 'Rq7!shared-Wx3#audit' },
  { id: 'a-4', name: 'Shop', password: 'Rq7!shared-Wx3#audit' },
];
const entry = ({ id, name, password }) => ({
  id, name, password, url: '', user: 'me', email: '', phone: '', notes: '', securityQuestions: [], customFields: [],
  color: 'fc-azure', strength: 'good', used: Date.now(), fav: false, cat: null,
});

// Name and tags of each listed row, in order.
const rows = (s, root) =>
  s.execute(
    `return [...document.querySelectorAll(arguments[0] + ' [data-audit-entry]')].map((b) => [
       b.querySelector('.name').textContent.trim(),
       [...b.querySelectorAll('.tag')].map((t) => t.textContent.replace(/\\s+/g, ' ').trim()).sort().join(' ')]);`,
    root,
  );

// The rows' second lines that their box cuts short.
const cutSubLines = (s, root) =>
  s.execute(
    `return [...document.querySelectorAll(arguments[0] + ' [data-audit-sub]')]
       .filter((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)
       .map((el) => el.textContent.trim());`,
    root,
  );

let web;
let s;

before(async () => {
  web = await fakeWeb();
  await web.reset();
  const home = makeHome('kelvo-e2e-audit-');
  s = await launch({
    env: {
      ...home.env,
      ...PICTURES,
      ...web.env(['range.test']),
      KELVO_TEST_RANGE_URL: web.url('range.test', '').replace(/\/$/, ''),
    },
  });
});

after(async () => {
  await s?.close();
});

test('the audit lists weak and reused passwords; a failed breach check says so until Re-check', T, async () => {
  // The range service fails for every prefix first.
  for (const { password } of LOGINS) await web.rangeReply(sha1(password).slice(0, 5), { status: 503, reason: 'Service Unavailable', body: '' });
  await resize(s, 1200, 800);
  await createVaultToFrame(s);
  // Right after creation the empty vault is all clear, not waiting on a breach check that never starts.
  const pane = '[data-pane="audit"]';
  await selectView(s, 'audit');
  await waitFor(async () => (await textOf(s, `${pane} [data-audit-summary]`)) === 'All clear', { what: 'the all-clear audit of a new vault' });
  assert.equal(await textOf(s, `${pane} [data-audit-progress]`), null);
  await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__KELVO_STORES__.vaultStore.replaceAllEntriesAndNotes(arguments[0], []).then(() => done(true), () => done(false));`,
    LOGINS.map(entry),
  );
  await waitFor(() => textOf(s, `${pane} [data-audit-breach-failed]`), { what: 'the failed breach check', timeout: 60_000 });
  assert.match(await textOf(s, `${pane} [data-audit-breach-failed]`), /The breach check couldn't be done.*4 passwords couldn't be checked.*Re-check/);
  // The strength check runs beside the breach check and may still be going.
  await waitFor(async () => (await textOf(s, `${pane} [data-audit-summary]`)) === '3 issues to review', {
    what: 'the audit summary once the strength check is done',
  });
  assert.deepEqual((await rows(s, pane)).sort(), [['Mail', 'reused'], ['Shop', 'reused'], ['Tiny', 'short weak']]);
  assert.equal(await textOf(s, '.ds-side-item[data-view="audit"] .count'), '3');
  await picture(s, ARTIFACTS, 'pane-breach-failed');

  // The service answers now: Mail's and Shop's shared password was in a breach.
  const shared = sha1(LOGINS[2].password);
  for (const { password } of LOGINS) {
    const hash = sha1(password);
    await web.range(hash.slice(0, 5), hash === shared ? `${hash.slice(5)}:42` : `${'0'.repeat(35)}:1`);
  }
  await s.click(await s.find(`${pane} [data-audit-breach-failed] button`));
  await waitFor(async () => (await textOf(s, `${pane} [data-audit-explainer]`)) !== null, { what: 'the breach explainer', timeout: 60_000 });
  assert.equal(await textOf(s, `${pane} [data-audit-breach-failed]`), null);
  assert.deepEqual(await rows(s, pane), [['Mail', 'compromised reused'], ['Shop', 'compromised reused'], ['Tiny', 'short weak']]);
  assert.deepEqual(await cutSubLines(s, pane), []);
  await picture(s, ARTIFACTS, 'pane-rechecked');

  // Narrowed, the screen stays the audit, now full screen.
  await resize(s, 800, 800);
  const screen = '[data-screen="audit"]';
  await shown(s, screen, 'the full-screen audit');
  assert.equal(await s.execute('return document.querySelector(arguments[0]) !== null', FRAME), false);
  assert.equal(await textOf(s, `${screen} [data-audit-summary]`), '3 issues to review');
  assert.deepEqual(await rows(s, screen), [['Mail', 'compromised reused'], ['Shop', 'compromised reused'], ['Tiny', 'short weak']]);
  assert.deepEqual(await cutSubLines(s, screen), []);
  // The title is centred on the window and Re-check sits at the bar's right edge.
  const bar = await s.execute(
    `const r = (sel) => document.querySelector(sel).getBoundingClientRect();
     const title = r(arguments[0] + ' .nav-bar .nav-title');
     return { centre: Math.round(title.left + title.width / 2), right: Math.round(innerWidth - r(arguments[0] + ' .nav-bar [data-audit-recheck]').right) };`,
    screen,
  );
  assert.ok(Math.abs(bar.centre - 400) <= 2, `title centred: ${JSON.stringify(bar)}`);
  assert.ok(bar.right <= 20, `Re-check at the right edge: ${JSON.stringify(bar)}`);
  await picture(s, ARTIFACTS, 'screen-rechecked');
});
