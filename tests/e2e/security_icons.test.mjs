// End-to-end: site icons in the real window against the scripted HTTPS web.
// With icons on, entries on *.test hosts get their icons, kept in
// favicons.json and drawn; an entry on a private address is never fetched;
// turning icons off while an answer is still on its way stops everything.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { LOGIN } from './bigvault.mjs';
import { fakeWeb } from './fakeweb.mjs';
import { createLocalVault, iconsIdle } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const T = { timeout: HANG_MS };
const PASSWORD = 'Zq8!vR2#pL5@xW-icons';
const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

const iconBytes = (host) => Buffer.concat([PNG, Buffer.from(`icon of ${host}`)]);
const dataUrl = (host) => `data:image/png;base64,${iconBytes(host).toString('base64')}`;

// The program reaches only the fake: the service by its port, and the sites'
// own port 443 answered with a loopback address the guard refuses at once.
function iconEnv(web, hosts) {
  const env = web.env(['icons.test', ...hosts]);
  env.KELVO_TEST_RESOLVE = [env.KELVO_TEST_RESOLVE, ...hosts.map((h) => `${h}:443:127.0.0.1`)].join(',');
  env.KELVO_TEST_ICON_SERVICE_URL = web.url('icons.test', '');
  return env;
}

async function addEntries(s, urls) {
  await s.execute(
    `const [base, urls] = arguments;
     const v = window.__KELVO_STORES__.vaultStore;
     urls.forEach((url, i) => v.create({ ...base, name: 'Site ' + i, url }));`,
    LOGIN,
    urls,
  );
  await waitFor(() => s.execute('return window.__KELVO_STORES__.vaultStore.hasUnsavedChanges === false'), {
    what: 'the entries to be saved',
  });
}

const setIcons = (s, on) => s.execute('window.__KELVO_STORES__.vaultStore.setFetchFaviconsEnabled(arguments[0])', on);

function cacheFile(home) {
  return join(home.env.XDG_DATA_HOME, DATA_FOLDER, 'favicons.json');
}

function readCache(home) {
  try {
    return JSON.parse(readFileSync(cacheFile(home), 'utf8'));
  } catch {
    return null;
  }
}

const serviceAsks = (log, domain) =>
  log.filter((r) => r.path === '/s2/favicons' && new URLSearchParams(r.query).get('domain') === domain);

test('icons on: each *.test entry gets its icon on disk and on screen; a private address is never fetched', T, async () => {
  const web = await fakeWeb();
  await web.reset();
  const hosts = ['alpha.test', 'beta.test'];
  for (const h of hosts) await web.favicon(h, { contentType: 'image/png', bodyBase64: iconBytes(h).toString('base64') });
  const home = makeHome('kelvo-e2e-icons-');
  const s = await launch({ env: { ...home.env, ...iconEnv(web, hosts) } });
  try {
    await createLocalVault(s, PASSWORD);
    await addEntries(s, ['https://alpha.test/login', 'beta.test', 'https://192.168.1.1/admin']);
    const before = await web.stats();
    await setIcons(s, true);

    await waitFor(() => hosts.every((h) => readCache(home)?.domains?.[h] === dataUrl(h)), {
      what: 'both icons in favicons.json',
      timeout: 60_000,
    });
    const cache = readCache(home);
    assert.equal(cache.version, 1);
    assert.deepEqual(Object.keys(cache.domains).sort(), hosts);
    await waitFor(
      async () => {
        const drawn = await s.execute("return [...document.querySelectorAll('.favicon img')].map((i) => i.getAttribute('src'))");
        return hosts.every((h) => drawn.includes(dataUrl(h)));
      },
      { what: 'both icons drawn in an <img>' },
    );

    // The private address went no further than the guard: nothing reached a
    // listener under its name, the traps stayed silent, and no icon was kept.
    await waitFor(async () => serviceAsks(await web.requests(), '192.168.1.1').length > 0, {
      what: 'the search for 192.168.1.1 to end',
      timeout: 60_000,
    });
    const log = await web.requests();
    for (const r of log) {
      assert.notEqual(r.host, '192.168.1.1');
      assert.notEqual(r.sni, '192.168.1.1');
      assert.equal(r.host, 'icons.test', `only the service is reached, not ${r.host}${r.target}`);
    }
    const after = await web.stats();
    assert.equal(after.trapConnects, before.trapConnects);
    assert.equal(Object.hasOwn(readCache(home).domains, '192.168.1.1'), false);
  } finally {
    await s.close();
  }
});

test('icons off while an answer is on its way: no later request and no favicons.json', T, async () => {
  const web = await fakeWeb();
  await web.reset();
  const hosts = ['slow1.test', 'slow2.test', 'slow3.test'];
  // Each answer takes four seconds: the search is held on whichever host comes first.
  for (const h of hosts) {
    await web.favicon(h, { contentType: 'image/png', bodyBase64: iconBytes(h).toString('base64'), delayMs: 4000 });
  }
  const home = makeHome('kelvo-e2e-icons-off-');
  const s = await launch({ env: { ...home.env, ...iconEnv(web, hosts) } });
  try {
    await createLocalVault(s, PASSWORD);
    await addEntries(s, hosts.map((h) => `https://${h}/`));
    await setIcons(s, true);
    await waitFor(
      async () => {
        const log = await web.requests();
        return hosts.some((h) => serviceAsks(log, h).length > 0);
      },
      { what: 'the first icon request', timeout: 60_000 },
    );
    await setIcons(s, false);
    // The held answer comes back to a run that must then stop: once every run
    // and request has settled, no next host can be asked any more.
    const icons = await iconsIdle(s, { timeout: 60_000 });
    assert.equal(icons.requests, 1, JSON.stringify(icons));
    const log = await web.requests();
    const asked = hosts.filter((h) => serviceAsks(log, h).length > 0);
    assert.equal(asked.length, 1, `one host asked, got ${asked.join(', ')}`);
    assert.equal(existsSync(cacheFile(home)), false, 'favicons.json stays gone');
    assert.deepEqual(await s.execute('return JSON.parse(JSON.stringify(window.__KELVO_STORES__.faviconStore.map))'), {});
  } finally {
    await s.close();
  }
});
