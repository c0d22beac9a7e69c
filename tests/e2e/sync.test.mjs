// End-to-end: Google Drive sync in the real window against the loopback
// Google, as a new user would try it on two machines (two data folders on one
// desktop, whose keyring they share). The first signs in from the first-run
// screen through the browser (a handler that follows the consent page's
// redirect back to the program), sets a master password, and its vault goes to
// Drive. The second, signing in the same way, downloads that vault and opens
// it with the same password. An edit on the first reaches Drive after its
// save; unlocking the second pulls it in. Then Drive is re-sealed under
// another password: neither device's vault changes by a byte, and both are
// told that Drive changed.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { LOGIN } from './bigvault.mjs';
import { installBrowser } from './browser/browser.mjs';
import { PICTURES, picture } from './desktop.mjs';
import { fakeGoogle, fakeGoogleBuilt } from './fakegoogle.mjs';
import { UNLOCKED, createLocalVault, lockWithShortcut, shown, typeInto, unlockVault } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const T = { timeout: HANG_MS, skip: fakeGoogleBuilt() ? false : 'no fake_google next to the program' };
const ARTIFACTS = join(resolve(process.env.KELVO_E2E_ARTIFACTS ?? 'build/e2e-artifacts'), 'sync');
const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const PASSWORD = 'Tr4v3l!ng-Dr1ve#Vault';
const OTHER_PASSWORD = 'An0ther$Machine-Pa55';
// The first machine's loop checks Drive every few seconds; the second keeps the default.
const PERIOD_SECS = 3;

const vaultFile = (home) => join(home.env.XDG_DATA_HOME, DATA_FOLDER, 'vault.kelvo');
const recordFile = (home) => join(home.env.XDG_DATA_HOME, DATA_FOLDER, 'sync_config.json');
const vaultBytes = (home) => readFileSync(vaultFile(home));
const record = (home) => (existsSync(recordFile(home)) ? JSON.parse(readFileSync(recordFile(home), 'utf8')) : null);
const store = (s, expr) => s.execute(`const v = window.__KELVO_STORES__.vaultStore; return ${expr};`);
const names = (s) => store(s, 'v.entries.map((e) => e.name)');

async function saved(s) {
  await waitFor(() => store(s, 'v.hasUnsavedChanges === false'), { what: 'the vault to hold no unsaved change' });
}

// The one Drive file holds exactly these bytes.
async function driveHolds(google, bytes, what) {
  return waitFor(
    async () => {
      const files = await google.files();
      return files.length === 1 && files[0].content.equals(bytes) && files[0];
    },
    { what, timeout: 60_000 },
  );
}

// From the first-run screen: "Sync with Google Drive", the browser through the
// consent page and back to the program, whose tab shows the success page.
async function signInFromFirstRun(s, browser, google, shot) {
  await shown(s, '.screen.onboarding', 'the first-run screen');
  await s.click(await s.find('button.option.google'));
  const tab = await browser.callback();
  assert.equal(tab.status, 200, `the listener's answer: ${tab.page}`);
  assert.match(tab.page, /Done!/);
  const [opened] = browser.opened();
  assert.ok(opened.startsWith(`${google.base}/o/oauth2/v2/auth?`), `the consent page opened: ${opened}`);
  const query = new URL(opened).searchParams;
  assert.deepEqual(
    [...query.keys()],
    ['client_id', 'redirect_uri', 'response_type', 'scope', 'state', 'code_challenge', 'code_challenge_method', 'access_type', 'prompt'],
  );
  assert.equal(query.get('client_id'), google.clientId);
  assert.match(query.get('redirect_uri'), /^http:\/\/127\.0\.0\.1:\d+/);
  assert.equal(query.get('code_challenge_method'), 'S256');
  if (shot) await picture(s, ARTIFACTS, shot);
}

test('two machines share one vault through Drive, and a Drive sealed under another password changes neither', T, async (t) => {
  const google = await fakeGoogle();
  await google.reset();
  const env = (home, extra = {}) => ({ ...home.env, ...google.env(extra), ...PICTURES });
  const homes = { a: makeHome('kelvo-e2e-sync-a-'), b: makeHome('kelvo-e2e-sync-b-'), other: makeHome('kelvo-e2e-sync-other-') };
  const sessions = [];
  const open = async (home, extra) => {
    const s = await launch({ env: env(home, extra) });
    sessions.push(s);
    return s;
  };
  const close = async (s) => {
    sessions.splice(sessions.indexOf(s), 1);
    await s.close();
  };
  let a;
  let b;
  let otherVault;
  let fileId;
  try {
    await t.test('a vault sealed under another password, made offline', async () => {
      const s = await open(homes.other);
      await shown(s, '.screen.onboarding', 'the first-run screen');
      // The desktop keyring is shared by every program of the run: start signed out.
      const out = await s.invoke('gdrive_disconnect');
      assert.equal(out.ok, true, JSON.stringify(out));
      await createLocalVault(s, OTHER_PASSWORD);
      await close(s);
      otherVault = vaultBytes(homes.other);
      assert.deepEqual(await google.files(), [], 'nothing reached Drive');
    });

    await t.test('first machine: sign in from the first run, set a master password, the vault is on Drive', async () => {
      const browser = installBrowser(homes.a, google.env().KELVO_TEST_CA_FILE);
      a = await open(homes.a, { periodSecs: PERIOD_SECS });
      await signInFromFirstRun(a, browser, google, 'a-signed-in');
      // Drive held nothing: this device goes on to set its master password, unlinked so far.
      await shown(a, '#login-new', 'the create form after the sign-in');
      assert.equal(record(homes.a), null);
      await picture(a, ARTIFACTS, 'a-create');
      await typeInto(a, '#login-new', PASSWORD);
      await typeInto(a, '#login-confirm', PASSWORD);
      await waitFor(() => a.execute("return document.querySelector('.screen.login button[type=\"submit\"]').disabled === false"), {
        what: 'the create button to enable',
      });
      await a.click(await a.find('.screen.login button[type="submit"]'));
      await shown(a, UNLOCKED, 'the unlocked vault');

      const file = await driveHolds(google, vaultBytes(homes.a), 'the new vault on Drive');
      fileId = file.id;
      await waitFor(() => record(homes.a)?.fileId === fileId, { what: 'the sync record naming the Drive file' });
      assert.equal(record(homes.a).provider, 'google_drive');
      assert.equal(record(homes.a).remoteModifiedTime, file.modifiedTime);
      const status = await a.invoke('gdrive_sync_status');
      assert.equal(status.ok, true, JSON.stringify(status));
      assert.equal(status.value.connected, true);
      await picture(a, ARTIFACTS, 'a-unlocked');
    });

    await t.test('second machine: the same choice downloads the Drive vault, and the same password opens it', async () => {
      const browser = installBrowser(homes.b, google.env().KELVO_TEST_CA_FILE);
      b = await open(homes.b);
      await signInFromFirstRun(b, browser, google, 'b-signed-in');
      await shown(b, '#login-unlock', 'the unlock form for the downloaded vault');
      const [drive] = await google.files();
      assert.ok(vaultBytes(homes.b).equals(drive.content), 'the downloaded vault is the Drive file byte for byte');
      assert.equal(record(homes.b)?.fileId, fileId);
      await picture(b, ARTIFACTS, 'b-unlock');
      await unlockVault(b, PASSWORD);
      assert.deepEqual(await names(b), await names(a));
      await lockWithShortcut(b);
    });

    await t.test('an edit on the first reaches Drive after its save; unlocking the second pulls it in', async () => {
      await a.execute('window.__KELVO_STORES__.vaultStore.create(arguments[0])', { ...LOGIN, name: 'Added on the first machine' });
      await saved(a);
      await driveHolds(google, vaultBytes(homes.a), 'the edit on Drive');
      assert.equal((await google.files())[0].id, fileId, 'the same Drive file, updated');

      await unlockVault(b, PASSWORD);
      await waitFor(async () => (await names(b)).includes('Added on the first machine'), {
        what: 'the edit pulled into the second machine',
        timeout: 60_000,
      });
      const [drive] = await google.files();
      assert.ok(vaultBytes(homes.b).equals(drive.content), 'the second vault file is the Drive file');
      assert.equal(await store(b, 'v.remoteChanged'), false);
      await picture(b, ARTIFACTS, 'b-pulled');
      await lockWithShortcut(b);
    });

    await t.test('Drive re-sealed under another password: both vaults stay byte for byte, both are told', async () => {
      const beforeA = vaultBytes(homes.a);
      const beforeB = vaultBytes(homes.b);
      await google.setContent(fileId, otherVault);

      // The first machine, unlocked and idle: its loop sees the change and downloads nothing.
      await waitFor(() => store(a, 'v.remoteChanged'), { what: 'the first machine told that Drive changed', timeout: 60_000 });
      assert.equal(await store(a, 'v.remoteHasLocalConflict'), false);
      assert.ok(vaultBytes(homes.a).equals(beforeA), 'the first vault file is unchanged');
      await picture(a, ARTIFACTS, 'a-remote-changed');

      // The second, unlocking: its sync finds a Drive copy its key does not open and writes nothing.
      await unlockVault(b, PASSWORD);
      await waitFor(() => store(b, 'v.remoteChanged'), { what: 'the second machine told that Drive changed', timeout: 60_000 });
      assert.ok(vaultBytes(homes.b).equals(beforeB), 'the second vault file is unchanged');
      assert.ok((await names(b)).includes('Added on the first machine'));
      await picture(b, ARTIFACTS, 'b-remote-changed');

      // A few more of the first machine's checks: nobody uploaded over the other password's vault.
      const checks = (await google.requests()).length;
      await waitFor(async () => (await google.requests()).length >= checks + 2, { what: 'two more checks of Drive', timeout: 30_000 });
      await driveHolds(google, otherVault, 'the re-sealed vault still on Drive');
      assert.ok(vaultBytes(homes.a).equals(beforeA) && vaultBytes(homes.b).equals(beforeB));
      assert.deepEqual(await google.violations(), []);
    });
  } finally {
    for (const s of [...sessions].reverse()) await s.close().catch(() => {});
  }
});
