// End-to-end: Google Drive sync through its screens, as a new user tries it on
// two machines against the loopback Google. Each machine has its own data
// folders and its own session bus and keyring (the Drive token is one keyring
// item with fixed attributes: on one bus two programs would share it).
// A connects from Settings → "Sync & backup". A second machine with its own
// vault connects next: the first-connection dialog asks for the Drive vault's
// password, and a fresh second machine each time takes Drive's vault, replaces
// it (plainly, or blind once the confirm has armed) or merges. Then both edit:
// the second sees "Vault changed on another device" and merges, and the first
// pulls the merge. Last, Google revokes the tokens: the second shows "Google
// Drive disconnected" and reconnects; the first's keyring keeps its own.
// Every step is pictured at 800 × 650 (where it is driven) and 1200 × 800.
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { LOGIN } from './bigvault.mjs';
import { installBrowser } from './browser/browser.mjs';
import { privateBus } from './bus.mjs';
import { PICTURES, picture, ref, resize, rowNames, selectView } from './desktop.mjs';
import { fakeGoogle, fakeGoogleBuilt } from './fakegoogle.mjs';
import { UNLOCKED, createLocalVault, shown, typeInto } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const T = { timeout: HANG_MS, skip: fakeGoogleBuilt() ? false : 'no fake_google next to the program' };
const ARTIFACTS = join(resolve(process.env.KELVO_E2E_ARTIFACTS ?? 'build/e2e-artifacts'), 'sync-ui');
const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const A_PASSWORD = 'Dr1ve-Owner#Vault-2025';
const B_PASSWORD = 'Sec0nd$Laptop-Own-Vault';
const WRONG_PASSWORD = 'not-the-drive-password';
const A_ENTRIES = ['Alpha Mail', 'Bank One'];
const A_NOTES = ['Wifi at home'];
const B_ENTRIES = ['Bravo Shop', 'Charlie Wiki'];
const B_NOTES = ['Locker PIN'];
const NARROW = [800, 650];
const WIDE = [1200, 800];

const DIALOG = 'dialog[data-dialog="first-connect"]';
const SYNC = '.screen.sync-screen';
const BANNER = '.sync-banner';
const WIZARD = '.screen.merge-screen';

const vaultBytes = (m) => readFileSync(join(m.home.env.XDG_DATA_HOME, DATA_FOLDER, 'vault.kelvo'));
const store = (s, expr) => s.execute(`const v = window.__KELVO_STORES__.vaultStore; return ${expr};`);
const screenName = (s) => s.execute('return window.__KELVO_STORES__.navStore.screen');
const sorted = (list) => [...list].sort();
const entryNames = async (s) => sorted(await store(s, 'v.entries.map((e) => e.name)'));
const noteTitles = async (s) => sorted(await store(s, 'v.notes.map((n) => n.title)'));
const text = (s, css) => s.execute('return document.querySelector(arguments[0])?.textContent.replace(/\\s+/g, " ").trim() ?? null', css);

// A click through the pointer actions: the driver's own click refuses a
// button whose centre is its icon.
async function tap(s, css) {
  await tapEl(s, await s.find(css));
}

// Resized, and the page's layout has followed: the frame or its centred card
// at 1200 × 800, the full-screen form at 800 × 650 (for unlocked screens).
async function resizeTo(s, [width, height]) {
  await resize(s, width, height);
  const framed = width >= 1024;
  await waitFor(() => s.execute("return (document.querySelector('.desktop-shell, .ds-center-host') !== null) === arguments[0]", framed), {
    what: `the ${framed ? 'framed' : 'full-screen'} layout`,
  });
}

async function tapEl(s, id) {
  await s.execute("arguments[0].scrollIntoView({ block: 'center' })", ref(id));
  await s.clickWith(id);
}

// The first element under `css` whose `.mw-name` reads `name`.
async function byName(s, css, name) {
  const found = await s.execute(
    "return [...document.querySelectorAll(arguments[0])].find((el) => el.querySelector('.mw-name')?.textContent.trim() === arguments[1]) ?? null",
    css,
    name,
  );
  assert.ok(found, `${css} named ${name}`);
  return Object.values(found)[0];
}

async function edit(s, name, patch) {
  await s.execute(
    'const v = window.__KELVO_STORES__.vaultStore; v.update(v.entries.find((e) => e.name === arguments[0]).id, arguments[1]);',
    name,
    patch,
  );
  await saved(s);
}

async function saved(s) {
  await waitFor(() => store(s, 'v.hasUnsavedChanges === false'), { what: 'the vault to hold no unsaved change' });
}

async function addRecords(s, entries, notes) {
  await s.execute(
    `const [entries, notes, login] = arguments;
     const v = window.__KELVO_STORES__.vaultStore;
     for (const name of entries) v.create({ ...login, name });
     for (const title of notes) v.createNote({ title, text: title + ' text' });`,
    entries,
    notes,
    LOGIN,
  );
  await saved(s);
}

// The one Drive file holds exactly these bytes.
async function driveHolds(google, bytes, what) {
  return waitFor(
    async () => {
      const files = await google.files();
      return files.length === 1 && files[0].content.equals(bytes) && files[0];
    },
    { what, timeout: 30_000 },
  );
}

test('Drive sync through its screens on two machines, each with its own keyring', T, async (t) => {
  const google = await fakeGoogle();
  await google.reset();
  // Only this run's pictures.
  rmSync(ARTIFACTS, { recursive: true, force: true });
  const ca = google.env().KELVO_TEST_CA_FILE;
  const machines = [];

  // A machine: data folders, a browser that follows the consent page, a bus with its keyring.
  const machine = (label) => {
    const home = makeHome(`kelvo-e2e-sync-ui-${label}-`);
    const m = { label, home, browser: installBrowser(home, ca), bus: privateBus(`kelvo-e2e-sync-ui-bus-${label}-`), s: null };
    machines.push(m);
    return m;
  };
  const start = async (m) => {
    m.s = await launch({ env: { ...m.home.env, ...google.env(), ...PICTURES, ...m.bus.env } });
    await resize(m.s, ...NARROW);
    return m.s;
  };
  const stop = async (m) => {
    const s = m.s;
    m.s = null;
    await s?.close();
  };
  const retire = async (m) => {
    await stop(m);
    await m.bus.stop();
    machines.splice(machines.indexOf(m), 1);
  };

  // Pictures of the step at both sizes; the flow goes on at 800 × 650. A
  // resize across the frame's width mounts the screen afresh, so `again`
  // brings back what a dialog showed.
  const shots = async (m, name, again) => {
    await picture(m.s, ARTIFACTS, `${m.label}-${name}-800x650`);
    await resizeTo(m.s, WIDE);
    if (again) await again();
    await picture(m.s, ARTIFACTS, `${m.label}-${name}-1200x800`);
    await resizeTo(m.s, NARROW);
    if (again) await again();
  };

  // The merge wizard, step by step: each step's rows are `names`; `untick`
  // and `choose` decide; the last step applies. Each step is pictured at both
  // sizes, and the wizard keeps its step and the decisions across the resize.
  const walkWizard = async (m, name, plan) => {
    const decided = () =>
      m.s.execute(
        `return [...document.querySelectorAll(arguments[0] + ' [data-key]')].map((el) =>
           [el.querySelector('.mw-name')?.textContent.trim(), el.getAttribute('aria-pressed') ?? el.dataset.chosen]).sort()`,
        WIZARD,
      );
    for (const [i, st] of plan.entries()) {
      const at = `${WIZARD}[data-step="${st.step}"]`;
      await shown(m.s, at, `the wizard's ${st.step} step`);
      const rowNamesShown = await m.s.execute(`return [...document.querySelectorAll(arguments[0] + ' [data-key] .mw-name')].map((el) => el.textContent.trim())`, WIZARD);
      assert.deepEqual(sorted(new Set(rowNamesShown)), sorted(st.names), `the ${st.step} step's rows`);
      for (const n of st.untick ?? []) {
        await tapEl(m.s, await byName(m.s, `${WIZARD} .mw-toggle`, n));
        await waitFor(() => byName(m.s, `${WIZARD} .mw-toggle[aria-pressed="false"]`, n), { what: `${n} unticked` });
      }
      for (const [n, choice] of Object.entries(st.choose ?? {})) {
        const card = await byName(m.s, `${WIZARD} .mw-card`, n);
        const button = await m.s.cmd('POST', `/element/${card}/element`, { using: 'css selector', value: `[data-choice="${choice}"]` });
        await tapEl(m.s, Object.values(button)[0]);
        await waitFor(() => byName(m.s, `${WIZARD} .mw-card[data-chosen="${choice}"]`, n), { what: `${n}: ${choice}` });
      }
      const before = await decided();
      await shots(m, `${name}-${i + 1}-${st.step}`, async () => {
        await shown(m.s, at, `the wizard still at its ${st.step} step`);
        assert.deepEqual(await decided(), before, 'the decisions kept across the resize');
      });
      await tap(m.s, `${WIZARD} [data-action="${i === plan.length - 1 ? 'merge-apply' : 'merge-next'}"]`);
    }
  };

  // Home → Settings → "Sync & backup".
  const openSyncScreen = async (m) => {
    await shown(m.s, '.screen.home', 'the home screen');
    await tap(m.s, '.screen.home button[aria-label="Settings"]');
    await shown(m.s, '.screen.settings-screen', 'the settings screen');
    await tap(m.s, '[data-settings-row="sync"]');
    await shown(m.s, SYNC, 'the sync screen');
  };

  // "Google Drive" on the sync screen, through the browser and back.
  const connect = async (m) => {
    m.browser.clear();
    await shown(m.s, `${SYNC} [data-action="connect"]`, 'the Google Drive row');
    await tap(m.s, `${SYNC} [data-action="connect"]`);
    const tab = await m.browser.callback();
    assert.equal(tab.status, 200, `the listener's answer: ${tab.page}`);
  };

  const connected = async (m) => {
    await shown(m.s, `${SYNC}[data-view="connected"]`, 'the connected sync screen');
    await waitFor(async () => (await text(m.s, `${SYNC} [data-last-sync]`)) === 'Last sync: Just now', {
      what: `"Last sync: Just now" (shows ${await text(m.s, `${SYNC} [data-last-sync]`)})`,
    });
    assert.equal(await text(m.s, `${SYNC} .sync-badge`), 'CONNECTED');
  };

  // The blind replace's confirm arms after this long on a page timer.
  const ARM_MS = 3000;

  // The first-connection dialog at `step`. A resize keeps the dialog at its
  // step, except that the password is never kept: the password and choice
  // steps come back at the password step. Without a dialog, Sync now finds
  // the same conflict again, as a later visit would.
  const firstConnectAt = async (m, step, password) => {
    const now = await waitFor(
      () =>
        m.s.execute(
          `if (document.querySelector(arguments[0])) return 'dialog';
           return document.querySelector(arguments[1]) ? 'sync-now' : null;`,
          DIALOG,
          `${SYNC}[data-view="connected"] [data-action="sync-now"]`,
        ),
      { what: 'the first-connection dialog, or Sync now' },
    );
    if (now === 'sync-now') await tap(m.s, `${SYNC} [data-action="sync-now"]`);
    // A dialog that stays put for a moment is the one to drive.
    await waitFor(
      () =>
        m.s.execute(
          `const d = document.querySelector(arguments[0]);
           if (!d || (d.dataset.step !== 'password' && d.dataset.step !== arguments[1])) return false;
           if (window.__kelvoDialog !== d) { window.__kelvoDialog = d; window.__kelvoDialogSince = performance.now(); }
           return performance.now() - window.__kelvoDialogSince > 400;`,
          DIALOG,
          step,
        ),
      { what: `the Drive password step (or ${step})` },
    );
    if (step === 'password') return;
    const at = await m.s.execute('return document.querySelector(arguments[0]).dataset.step', DIALOG);
    // Drawn again at the blind step, its arming started over.
    if (step === 'force-replace' && at === 'force-replace') return 'resumed';
    if (step === 'force-replace') {
      await tap(m.s, `${DIALOG} [data-action="force-replace"]`);
      await shown(m.s, `${DIALOG}[data-step="force-replace"]`, 'the blind replace step');
      return;
    }
    await typeInto(m.s, `${DIALOG} .fc-input`, password);
    await tap(m.s, `${DIALOG} [data-action="continue"]`);
    if (step === 'wrong') {
      await waitFor(() => text(m.s, `${DIALOG} .fc-error`), { what: 'the wrong-password error' });
    } else {
      await shown(m.s, `${DIALOG}[data-step="choose"]`, 'the choice of vault');
    }
  };

  // A fresh second machine with its own vault, connected, at the dialog's password step.
  const freshSecond = async (label) => {
    const m = machine(label);
    const s = await start(m);
    await createLocalVault(s, B_PASSWORD);
    await addRecords(s, B_ENTRIES, B_NOTES);
    const status = await s.invoke('gdrive_sync_status');
    assert.equal(status.ok, true, JSON.stringify(status));
    assert.notEqual(status.value?.connected, true, 'a machine with its own keyring starts signed out');
    await openSyncScreen(m);
    await connect(m);
    await firstConnectAt(m, 'password');
    return m;
  };

  // After the choice: the vault file is Drive's bytes; after a restart the
  // other password fails, `password` opens it, and every record is there.
  const settled = async (m, how, { password, refused, entries, notes }) => {
    await saved(m.s);
    await driveHolds(google, vaultBytes(m), `Drive holding ${m.label}'s vault file`);
    await stop(m);
    const s = await start(m);
    await shown(s, '#login-unlock', 'the unlock form after the restart');
    await typeInto(s, '#login-unlock', refused);
    await tap(s, '.screen.login button[type="submit"]');
    await waitFor(() => text(s, '.screen.login [role="alert"]'), { what: 'the other password refused' });
    await typeInto(s, '#login-unlock', password);
    await tap(s, '.screen.login button[type="submit"]');
    await shown(s, UNLOCKED, 'the unlocked vault after the restart');
    assert.deepEqual(await entryNames(s), sorted(entries));
    assert.deepEqual(await noteTitles(s), sorted(notes));
    await shots(m, `${how}-restarted`, async () => {
      if ((await s.execute('return window.innerWidth')) < 1024) return;
      await selectView(s, 'all');
      assert.deepEqual(sorted(await rowNames(s)), sorted(entries), 'the list shows every entry');
    });
    await driveHolds(google, vaultBytes(m), `Drive still holding ${m.label}'s vault file after the restart`);
  };

  // A failed step leaves a picture of every window and what each program said.
  const step = (name, fn) =>
    t.test(name, async () => {
      try {
        await fn();
      } catch (e) {
        for (const m of machines) {
          if (!m.s) continue;
          await picture(m.s, ARTIFACTS, `failed-${m.label}`).catch(() => {});
          console.log(`--- ${m.label} ---\n${m.s.driver.log.slice(-3000)}`);
        }
        throw e;
      }
    });

  let a;
  let aBytes;
  let fileId;
  // Drive back to A's vault under A's file id, as before the second machine came.
  const restoreDrive = async () => {
    for (const f of await google.files()) await google.removeFile(f.id);
    await google.seed(aBytes, fileId);
  };

  try {
    await step('A connects from Settings: CONNECTED, "Last sync: Just now"', async () => {
      a = machine('a');
      const s = await start(a);
      await createLocalVault(s, A_PASSWORD);
      await addRecords(s, A_ENTRIES, A_NOTES);
      await openSyncScreen(a);
      await shots(a, 'sync-signed-out', () => shown(s, `${SYNC} [data-action="connect"]`, 'the Google Drive row'));
      await connect(a);
      await connected(a);
      await saved(s);
      const file = await driveHolds(google, vaultBytes(a), "A's vault on Drive");
      fileId = file.id;
      aBytes = vaultBytes(a);
      await shots(a, 'sync-connected', () => connected(a));
      // A comes back for the edits; its keyring keeps its token meanwhile.
      await stop(a);
    });

    await step('B with its own vault: the Drive password asked, a wrong one refused; replace Drive', async () => {
      const b = await freshSecond('b-replace');
      await shots(b, 'password', () => firstConnectAt(b, 'password'));
      await firstConnectAt(b, 'wrong', WRONG_PASSWORD);
      const error = await text(b.s, `${DIALOG} .fc-error`);
      assert.equal(error, 'Incorrect master password or corrupted vault.');
      assert.equal(await b.s.execute('return document.querySelector(arguments[0]).dataset.step', DIALOG), 'password');
      await shots(b, 'wrong-password', () => firstConnectAt(b, 'wrong', WRONG_PASSWORD));
      await firstConnectAt(b, 'choose', A_PASSWORD);
      assert.ok(await text(b.s, `${DIALOG} .fc-card`), 'the differences are shown');
      await shots(b, 'choose', () => firstConnectAt(b, 'choose', A_PASSWORD));

      await tap(b.s, `${DIALOG} [data-action="replace-drive"]`);
      await waitFor(async () => !(await b.s.execute('return document.querySelector(arguments[0]) !== null', DIALOG)), {
        what: 'the dialog to close',
      });
      await connected(b);
      await shots(b, 'replaced', () => connected(b));
      await settled(b, 'replaced', { password: B_PASSWORD, refused: A_PASSWORD, entries: B_ENTRIES, notes: B_NOTES });
      await retire(b);
      await restoreDrive();
    });

    await step('a fresh B replaces Drive blind, once the confirm has armed', async () => {
      const b = await freshSecond('b-blind');
      const erase = `${DIALOG} [data-action="erase-upload"]`;
      const disabled = () => b.s.execute('return document.querySelector(arguments[0]).disabled', erase);
      await b.s.holdTimers(ARM_MS);
      const arming = async () => {
        // A resize draws the step again and starts its arming over.
        await firstConnectAt(b, 'force-replace');
        assert.equal(await disabled(), true, 'not armed at once');
        assert.equal(await b.s.held(), 1, `one arming of ${ARM_MS} ms running`);
      };
      await arming();
      await shots(b, 'arming', arming);
      // Armed once its time is up.
      assert.equal(await b.s.releaseTimers(), 1);
      await waitFor(async () => (await disabled()) === false, { what: 'the confirm to arm', timeout: 10_000, interval: 50 });
      const armed = async () => {
        await firstConnectAt(b, 'force-replace');
        await b.s.releaseTimers();
        await waitFor(async () => (await disabled()) === false, { what: 'the confirm to arm', timeout: 10_000 });
      };
      await shots(b, 'armed', armed);
      await tap(b.s, erase);
      await connected(b);
      await shots(b, 'replaced', () => connected(b));
      await settled(b, 'replaced-blind', { password: B_PASSWORD, refused: A_PASSWORD, entries: B_ENTRIES, notes: B_NOTES });
      await retire(b);
      await restoreDrive();
    });

    let taker;
    await step("a fresh B takes Drive's vault", async () => {
      taker = await freshSecond('b-take');
      await firstConnectAt(taker, 'choose', A_PASSWORD);
      await tap(taker.s, `${DIALOG} [data-action="use-drive"]`);
      await shown(taker.s, '.screen.home', 'the home screen with the Drive vault');
      assert.deepEqual(await entryNames(taker.s), sorted(A_ENTRIES));
      assert.ok(vaultBytes(taker).equals(aBytes), "the vault file is Drive's, byte for byte");
      await shots(taker, 'taken', () => shown(taker.s, UNLOCKED, 'the unlocked vault'));
      await settled(taker, 'taken', { password: A_PASSWORD, refused: B_PASSWORD, entries: A_ENTRIES, notes: A_NOTES });
    });

    await step('a fresh B merges: one Drive entry unticked, the rest brought together; Apply merge', async () => {
      const b = await freshSecond('b-merge');
      await firstConnectAt(b, 'choose', A_PASSWORD);
      await tap(b.s, `${DIALOG} [data-action="merge"]`);
      await shown(b.s, `${WIZARD}[data-origin="first-connect"]`, 'the merge screen');
      const plan = [
        { step: 'added', untick: ['Bank One'], names: [...A_ENTRIES, ...A_NOTES] },
        { step: 'removed', names: [...B_ENTRIES, ...B_NOTES] },
      ];
      // Drive refuses every update at Apply: the wizard says so, the merge is
      // this device's vault, and the sync after Drive recovers uploads it.
      const driveBefore = await google.call('GET', '/files');
      await google.failNext('update', { status: 500 }, 1000);
      await walkWizard(b, 'merge', plan);
      await waitFor(async () => /didn't accept it/.test((await text(b.s, `${WIZARD} [data-testid="merge-error"]`)) ?? ''), {
        what: "the wizard's error for the refused merge",
      });
      const entries = ['Alpha Mail', ...B_ENTRIES];
      const notes = [...A_NOTES, ...B_NOTES];
      assert.deepEqual(await entryNames(b.s), sorted(entries));
      assert.deepEqual(await noteTitles(b.s), sorted(notes));
      assert.equal(await store(b.s, 'v.pendingMerge'), null);
      assert.deepEqual(await google.call('GET', '/files'), driveBefore, 'Drive keeps its vault');
      await google.call('POST', '/faults/clear');
      await tap(b.s, `${WIZARD} [data-action="merge-cancel"]`);
      await shown(b.s, `${SYNC}[data-view="connected"] [data-action="sync-now"]`, 'the sync screen after the wizard');
      await tap(b.s, `${SYNC} [data-action="sync-now"]`);
      await driveHolds(google, vaultBytes(b), "Drive holding B's merged vault file after the sync");
      await tap(b.s, `${SYNC} .nav-back, ${SYNC} [data-action="back"]`);
      await shown(b.s, '.screen.home, .screen.settings-screen', 'leaving the sync screen');
      if (await b.s.execute("return document.querySelector('.screen.settings-screen') !== null")) {
        await tap(b.s, '.screen.settings-screen .nav-back');
      }
      await shown(b.s, '.screen.home', 'the home screen after the merge');
      await shots(b, 'merged', () => shown(b.s, UNLOCKED, 'the unlocked vault'));
      await settled(b, 'merged', { password: A_PASSWORD, refused: B_PASSWORD, entries, notes });
      await retire(b);
      await restoreDrive();
    });

    await step('both edit; on B: "Vault changed on another device" → Reconcile → Merge changes → Apply; A pulls it', async () => {
      const s = await start(a);
      await shown(s, '#login-unlock', 'the unlock form');
      await typeInto(s, '#login-unlock', A_PASSWORD);
      await tap(s, '.screen.login button[type="submit"]');
      await shown(s, UNLOCKED, "A's vault");
      await saved(s);
      await edit(s, 'Alpha Mail', { user: 'edited-on-a@example.com' });
      await s.execute('window.__KELVO_STORES__.vaultStore.create(arguments[0])', { ...LOGIN, name: 'Added on A' });
      await saved(s);
      await driveHolds(google, vaultBytes(a), "A's edits on Drive");

      const b = taker;
      await edit(b.s, 'Bank One', { user: 'edited-on-b@example.com' });
      await b.s.execute('window.__KELVO_STORES__.vaultStore.create(arguments[0])', { ...LOGIN, name: 'Added on B' });
      await saved(b.s);
      const bannerTitle = `${BANNER} .sync-banner-title`;
      await waitFor(async () => (await text(b.s, bannerTitle)) === 'Vault changed on another device', {
        what: 'the remote-change banner',
        timeout: 30_000,
      });
      await shots(b, 'drift-banner', () => shown(b.s, BANNER, 'the banner'));

      const dialogOpen = async () => {
        if (!(await b.s.execute("return document.querySelector('.drift-card') !== null"))) await tap(b.s, `${BANNER} button.primary`);
        // The options move down when the differences replace the loading line.
        await shown(b.s, '.drift-card .drift-preview > :not(.drift-loading)', 'the differences with Drive');
      };
      await dialogOpen();
      await shots(b, 'drift-dialog', dialogOpen);
      const merge = await b.s.execute(
        "return [...document.querySelectorAll('.sync-choice')].find((o) => o.querySelector('.sync-choice-title')?.textContent.trim() === 'Merge changes') ?? null",
      );
      assert.ok(merge, 'the dialog offers "Merge changes"');
      assert.equal(await b.s.execute('return arguments[0].disabled', merge), false);
      await tapEl(b.s, Object.values(merge)[0]);
      await shown(b.s, `${WIZARD}[data-origin="drift"]`, 'the merge screen');
      await walkWizard(b, 'drift-merge', [
        { step: 'added', names: ['Added on A'] },
        { step: 'removed', names: ['Added on B'] },
        { step: 'modified', names: ['Alpha Mail', 'Bank One'], choose: { 'Alpha Mail': 'drive', 'Bank One': 'device' } },
      ]);
      await shown(b.s, '.screen.home', 'the home screen after the merge');
      const entries = [...A_ENTRIES, 'Added on A', 'Added on B'];
      const users = (t) => store(t, "Object.fromEntries(v.entries.filter((e) => ['Alpha Mail', 'Bank One'].includes(e.name)).map((e) => [e.name, e.user]))");
      const bothEdits = { 'Alpha Mail': 'edited-on-a@example.com', 'Bank One': 'edited-on-b@example.com' };
      assert.deepEqual(await entryNames(b.s), sorted(entries));
      assert.deepEqual(await users(b.s), bothEdits);
      await saved(b.s);
      await driveHolds(google, vaultBytes(b), "Drive holding B's merged vault file");
      assert.equal(await store(b.s, 'v.remoteChanged'), false);
      await shots(b, 'drift-merged', () => shown(b.s, UNLOCKED, 'the unlocked vault'));

      // A's Sync now, from its sync screen, pulls the merge.
      await openSyncScreen(a);
      await connected(a);
      await tap(s, `${SYNC} [data-action="sync-now"]`);
      await waitFor(async () => (await entryNames(s)).includes('Added on B'), { what: 'the merge pulled into A' });
      assert.deepEqual(await entryNames(s), sorted(entries));
      assert.deepEqual(await users(s), bothEdits);
      assert.ok(vaultBytes(a).equals(vaultBytes(b)), "A's vault file is the merged one");
      await connected(a);
      await shots(a, 'pulled', () => connected(a));
    });

    await step('Google revokes the tokens: B shows "Google Drive disconnected", and Reconnect clears it', async () => {
      const b = taker;
      await google.revokeAll();
      await b.s.execute("window.__KELVO_STORES__.navStore.go('home')");
      await b.s.execute('window.__KELVO_STORES__.vaultStore.create(arguments[0])', { ...LOGIN, name: 'After the revoke' });
      const bannerTitle = `${BANNER} .sync-banner-title`;
      await waitFor(async () => (await text(b.s, bannerTitle)) === 'Google Drive disconnected', {
        what: 'the disconnected banner',
        timeout: 30_000,
      });
      await shots(b, 'revoked', () => shown(b.s, UNLOCKED, 'the unlocked vault'));
      await tap(b.s, `${BANNER} button.primary`);
      await shown(b.s, SYNC, 'the sync screen');
      await shots(b, 'reconnect', () => shown(b.s, `${SYNC} [data-action="connect"], ${SYNC}[data-view="connected"]`, 'the sync screen'));
      await connect(b);
      await connected(b);
      assert.equal(await store(b.s, 'v.connectionLost'), false);
      await saved(b.s);
      await driveHolds(google, vaultBytes(b), "B's edit on Drive after reconnecting");
      await b.s.execute("window.__KELVO_STORES__.navStore.go('home')");
      await shown(b.s, '.screen.home', 'the home screen');
      assert.equal(await b.s.execute('return document.querySelector(arguments[0]) === null', BANNER), true, 'no banner left');
      await shots(b, 'reconnected', () => shown(b.s, UNLOCKED, 'the unlocked vault'));

      // B's new token is in B's keyring only: A still holds its revoked one.
      const status = await a.s.invoke('gdrive_sync_status');
      const outcome = await a.s.execute('return window.__KELVO_STORES__.vaultStore.syncNow().then((k) => "synced: " + k, (e) => "refused: " + e)');
      assert.match(outcome, /^refused: /, `A's sync with its revoked token (status ${JSON.stringify(status)})`);
      // A's refusal dropped the token from A's keyring; B's is still in B's.
      const after = { a: await a.s.invoke('gdrive_sync_status'), b: await b.s.invoke('gdrive_sync_status') };
      assert.equal(after.a.value?.connected, false, JSON.stringify(after.a));
      assert.equal(after.b.value?.connected, true, JSON.stringify(after.b));
    });
  } finally {
    for (const m of [...machines].reverse()) {
      await m.s?.close().catch(() => {});
      await m.bus.stop().catch(() => {});
    }
  }
});
