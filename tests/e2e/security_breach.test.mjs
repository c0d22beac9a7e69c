// End-to-end: the breached-password check and the update check of the real
// test build against the scripted web (fakeweb.mjs). Only hash prefixes reach
// the range service; the health line counts what it found and what it could
// not check; a newer published version shows the banners, whose Update button
// hands the download page to the desktop's link handler.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { resize } from './desktop.mjs';
import { fakeWeb } from './fakeweb.mjs';
import { installLinkRecorder } from './links.mjs';
import { createLocalVault, lockWithShortcut, shown, unlockVault } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const T = { timeout: HANG_MS };
const PASSWORD = 'Mx4!breach-e2e-master-Qv9';
const VERSION_PATH = '/kelvo/rpm-repo/latest-version.txt';
const USER_AGENT = 'Kelvo-Security-Manager';

const sha1 = (text) => createHash('sha1').update(text, 'utf8').digest('hex').toUpperCase();

// Three logins: two whose passwords the service knows, one it does not.
const LOGINS = [
  { id: 'b-1', name: 'Mail', password: 'hunter2-e2e', count: 12 },
  { id: 'b-2', name: 'Shop', password: 'Summer2024-e2e', count: 3 },
  { id: 'b-3', name: 'Bank', password: 'Kj8#mPq2$vLx9!nR-e2e', count: 0 },
];

// Each login's prefix answers its suffix with its count, beside a stranger's
// suffix so that an answer without our password still says something.
async function scriptRanges(web) {
  for (const { password, count } of LOGINS) {
    const hash = sha1(password);
    const lines = [`${'0'.repeat(34)}1:7`];
    if (count > 0) lines.push(`${hash.slice(5)}:${count}`);
    await web.range(hash.slice(0, 5), lines.join('\r\n'));
  }
}

const entry = ({ id, name, password }) => ({
  id, name, password, url: '', user: 'me', email: '', phone: '', notes: '', securityQuestions: [], customFields: [],
  color: 'fc-azure', strength: 'good', used: Date.now(), fav: false, cat: null,
});

const breachText = (s) => s.execute("return document.querySelector('.screen.home .breach-line')?.textContent.replace(/\\s+/g, ' ').trim() ?? null");
const breachState = (s) =>
  s.execute(`const v = window.__KELVO_STORES__.vaultStore;
    return { running: v.breachCheckInProgress, breached: v.breachedEntryIds.size, unchecked: v.breachUncheckedEntryIds.size };`);

async function lockAndUnlock(s) {
  await lockWithShortcut(s);
  await unlockVault(s, PASSWORD);
}

describe('breach check and update check against the scripted web', () => {
  let web;
  let links;
  let s;

  before(async () => {
    web = await fakeWeb();
    await web.reset();
    await web.version('0.2.0\n');
    const home = makeHome('kelvo-e2e-breach-');
    links = installLinkRecorder(home);
    s = await launch({
      env: {
        ...home.env,
        ...web.env(['range.test', 'repo.test']),
        KELVO_TEST_RANGE_URL: web.url('range.test', '').replace(/\/$/, ''),
        KELVO_TEST_VERSION_URL: web.url('repo.test', VERSION_PATH),
      },
    });
    await createLocalVault(s, PASSWORD);
  });

  after(async () => {
    await s?.close();
  });

  test('a newer published version shows the banner in the list column and on the home screen; Update opens its page', T, async () => {
    await shown(s, '.desktop-shell .ds-update-banner', 'the list column update banner');
    const banner = await s.execute(`const b = document.querySelector('.ds-update-banner');
      return { role: b.getAttribute('role'), title: b.querySelector('.ds-update-title').textContent.trim(),
               sub: b.querySelector('.ds-update-sub').textContent.trim() };`);
    assert.deepEqual(banner, { role: 'alert', title: 'Update available', sub: 'Kelvo 0.2.0 is available.' });
    const update = await s.execute('return window.__KELVO_STORES__.updateStore.available');
    assert.equal(update.latestVersion, '0.2.0');
    assert.match(update.storeUrl, /^https:\/\/[^/]+\/linux$/, 'the English download page');

    const asked = (await web.requests()).filter((r) => r.path === VERSION_PATH);
    assert.equal(asked.length, 1, 'one check at start');
    assert.equal(asked[0].method, 'GET');
    assert.ok(asked[0].headers.some(([k, v]) => k.toLowerCase() === 'user-agent' && v === USER_AGENT));

    links.clear();
    await s.click(await s.find('.ds-update-banner .ds-update-go'));
    await waitFor(() => links.lines().length > 0, { what: 'the download page handed to the desktop' });
    assert.deepEqual(links.lines(), [update.storeUrl]);

    await resize(s, 800, 800);
    await shown(s, '.screen.home .update-banner', 'the home screen update banner');
    assert.equal(await s.execute("return document.querySelector('.update-banner .update-title').textContent.trim()"), 'Update available');
    await s.click(await s.find('.screen.home .update-banner .update-go'));
    await waitFor(() => links.lines().length > 1, { what: 'the download page opened again' });
    assert.deepEqual(links.lines(), [update.storeUrl, update.storeUrl]);
    assert.equal(await s.execute("return document.querySelector('.update-banner .update-err')"), null);
  });

  test('after unlock the home screen counts the compromised passwords; only padded prefixes were sent', T, async () => {
    await resize(s, 800, 800);
    await scriptRanges(web);
    const saved = await s.executeAsync(
      `const [password, entries] = arguments;
       const done = arguments[arguments.length - 1];
       const ipc = window.__KELVO_IPC__;
       ipc.invoke('vault_unlock', { password })
         .then((r) => ipc.invoke('vault_save', { data: { ...r.payload, entries, settings: { ...r.payload.settings, checkBreaches: true } } }))
         .then(() => done(true), (e) => done(String(e)));`,
      PASSWORD,
      LOGINS.map(entry),
    );
    assert.equal(saved, true);
    await web.clearRequests();
    await lockAndUnlock(s);

    await waitFor(async () => (await breachText(s)) === '2 compromised', { what: 'the breach line', timeout: 30_000 });
    assert.deepEqual(await breachState(s), { running: false, breached: 2, unchecked: 0 });

    const ranges = (await web.requests()).filter((r) => r.path.startsWith('/range/'));
    assert.deepEqual(ranges.map((r) => r.target).sort(), LOGINS.map((l) => `/range/${sha1(l.password).slice(0, 5)}`).sort());
    for (const r of ranges) {
      assert.match(r.target, /^\/range\/[0-9A-F]{5}$/);
      assert.ok(r.headers.some(([k, v]) => k.toLowerCase() === 'add-padding' && v === 'true'), 'asks for padding');
      for (const { password } of LOGINS) {
        const hash = sha1(password);
        for (const secret of [password, hash, hash.slice(5)]) assert.ok(!r.raw.toUpperCase().includes(secret.toUpperCase()), r.raw);
      }
    }
  });

  test('a prefix the service fails to answer is shown as could-not-check', T, async () => {
    await resize(s, 800, 800);
    await scriptRanges(web);
    await web.rangeReply(sha1(LOGINS[2].password).slice(0, 5), { status: 503, body: 'busy' });
    await s.executeAsync('window.__KELVO_STORES__.vaultStore.resetBreachCheck().then(arguments[arguments.length - 1])');
    await waitFor(async () => (await breachText(s)) === "2 compromised, 1 password couldn't be checked", { what: 'the could-not-check line' });
    assert.deepEqual(await breachState(s), { running: false, breached: 2, unchecked: 1 });

    // The next unlock asks again and, answered this time, counts it as checked.
    await scriptRanges(web);
    await lockAndUnlock(s);
    await waitFor(async () => (await breachText(s)) === '2 compromised', { what: 'the breach line once answered' });
  });
});

describe('the update check over a page loaded afresh', () => {
  let web;
  let s;

  before(async () => {
    web = await fakeWeb();
    await web.reset();
    await web.version('0.2.0\n');
    const home = makeHome('kelvo-e2e-update-');
    s = await launch({ env: { ...home.env, ...web.env(['repo.test']), KELVO_TEST_VERSION_URL: web.url('repo.test', VERSION_PATH) } });
    await createLocalVault(s, PASSWORD);
  });

  after(async () => {
    await s?.close();
  });

  test('"Later" and the check at start hold until the program restarts', T, async () => {
    await resize(s, 800, 800);
    await shown(s, '.screen.home .update-banner', 'the home screen update banner');
    await s.click(await s.find('.screen.home .update-banner .update-later'));
    await waitFor(() => s.execute("return document.querySelector('.update-banner') === null"), { what: 'the banner to go' });
    await web.clearRequests();

    // The lock loads the page afresh in a new web process; the suite keeps the
    // page at lock (see run.sh), so the new page life is made by a reload.
    await lockWithShortcut(s);
    await s.execute('window.__kelvoBeforeReload = true; setTimeout(() => location.reload(), 0); return true;');
    await waitFor(() => s.execute("return window.__kelvoBeforeReload !== true && document.querySelector('#login-unlock') !== null"), {
      what: 'the page loaded afresh at its unlock form',
    });
    await unlockVault(s, PASSWORD);
    const banners = "return document.querySelector('.update-banner, .ds-update-banner') === null";
    assert.equal(await s.execute(banners), true, 'no banner on the home screen');
    await resize(s, 1200, 800);
    await shown(s, '.desktop-shell', 'the desktop frame');
    assert.equal(await s.execute(banners), true, 'no banner in the list column');
    assert.equal(await s.execute('return window.__KELVO_STORES__.updateStore.available?.latestVersion ?? null'), '0.2.0');
    assert.deepEqual((await web.requests()).filter((r) => r.path === VERSION_PATH), [], 'no second version-file request');
  });
});
