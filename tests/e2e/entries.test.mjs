// End-to-end: a new user's first entries in the real window at 800 × 650 —
// home, a login with a generated password, a card and an environment set with
// an attached file, their details, the grouped list and its search, reveal and
// copy through the X clipboard, the discard and delete questions, closing the
// window with a changed form, and everything back after a restart.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createLocalVault, shown, typeInto, unlockVault } from './flows.mjs';
import { askToClose, chooseFile, confirmQuestion, dialogTitled, pressKeys, windowsTitled } from './native.mjs';
import { alive, HANG_MS, launch, makeHome, waitFor } from './wd.mjs';
import { resize } from './desktop.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = resolve(process.env.KELVO_E2E_ARTIFACTS ?? join(HERE, '../../build/e2e-artifacts'));
const T = { timeout: HANG_MS };
// WebKit never answers a screenshot request while compositing is disabled (run.sh disables it).
const PICTURES = { WEBKIT_DISABLE_COMPOSITING_MODE: '0' };
const PASSWORD = 'Zq8!vR2#pL5@xW-entries';

const LOGIN = { name: 'Mailbox', url: 'mail.example.com', user: 'me@example.com' };
const CARD = { name: 'Travel card', holder: 'Ada Lovelace', number: '5555555555554444', shown: '5555 5555 5555 4444', brand: 'MASTERCARD' };
const ENV = { name: 'Staging env', text: 'API_TOKEN=tok-123\nDB_HOST=db.staging.local', small: 'deploy_key.pem' };
const DISCARD_TITLE = 'Unsaved changes';

async function picture(s, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, `entries-${name}.png`), await s.screenshot());
}

// The element (as WebDriver's reference) whose trimmed text is `text`, among those matching `css`.
async function byText(s, css, text) {
  const ref = await waitFor(
    () =>
      s.execute(
        'return [...document.querySelectorAll(arguments[0])].find((el) => el.textContent.trim() === arguments[1]) ?? null',
        css,
        text,
      ),
    { what: `${css} reading ${JSON.stringify(text)}` },
  );
  return Object.values(ref)[0];
}

// Brought to the middle first: at 800 × 650 the bottom bar covers the last rows.
async function clickEl(s, id) {
  await s.execute("arguments[0].scrollIntoView({ block: 'center' })", { 'element-6066-11e4-a52e-4f735466cecf': id });
  await s.click(id);
}
const clickText = async (s, css, text) => clickEl(s, await byText(s, css, text));
const clickCss = async (s, css) => clickEl(s, await s.find(css));
const textOf = (s, css) => s.execute('return document.querySelector(arguments[0])?.textContent.trim() ?? null', css);
const textsOf = (s, css) => s.execute('return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent.trim())', css);

function clipboard() {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5_000 });
}

const entries = (s) =>
  s.execute('return JSON.parse(JSON.stringify(window.__KELVO_STORES__.vaultStore.entries))');

async function saved(s) {
  await waitFor(() => s.execute('return window.__KELVO_STORES__.vaultStore.hasUnsavedChanges === false'), {
    what: 'the vault to hold no unsaved change',
  });
}

async function newEntry(s, kind) {
  await shown(s, '.screen.home', 'the home screen');
  await clickText(s, '.screen.home .quick-card .quick-title', 'New folder');
  await shown(s, '.screen.entry-editor', 'the entry editor');
  if (kind) await clickText(s, '.screen.entry-editor .kind-switch button', kind);
}

async function saveEntry(s, name) {
  await clickCss(s, '.screen.entry-editor .nav-save');
  await waitFor(async () => (await textOf(s, '.screen.entry-detail .detail-name')) === name, { what: `the detail of ${name}` });
}

// From a detail (reached with replace), a step back is home.
async function backHome(s) {
  await clickCss(s, '.screen.entry-detail .nav-back');
  await shown(s, '.screen.home', 'the home screen');
}

// Types the query and waits for the list to show exactly `names`; a timeout
// names what it showed last.
async function listSearch(s, query, names) {
  await typeInto(s, '.screen.entry-list .search input', query);
  const want = JSON.stringify(names);
  let seen = null;
  await waitFor(async () => (seen = JSON.stringify(await textsOf(s, '.screen.entry-list .entry-row .name-text'))) === want, {
    what: `the search "${query}" to list ${want}`,
  }).catch((e) => {
    throw new Error(`${e.message}; it listed ${seen}`);
  });
}

test('first entries at 800 × 650: create, see, find, copy, ask before losing or deleting, and keep across a restart', T, async () => {
  const home = makeHome();
  const small = join(home.root, ENV.small);
  writeFileSync(small, '-----BEGIN KEY-----\nshort\n-----END KEY-----\n');
  const large = join(home.root, 'too_large.bin');
  writeFileSync(large, Buffer.alloc(65_537, 7));

  const first = await launch({ env: { ...home.env, ...PICTURES } });
  let generated;
  try {
    await first.facts();
    await resize(first, 800, 650);
    await createLocalVault(first, PASSWORD);

    // Home: the date and the vault's health.
    await shown(first, '.screen.home', 'the home screen');
    const weekday = new Date().toLocaleDateString('en-US', { weekday: 'long' });
    const date = await textOf(first, '.screen.home .date');
    assert.ok(date.includes(weekday) && date.includes(String(new Date().getDate())), `home shows today (${date})`);
    await waitFor(() => first.execute("return document.querySelector('.screen.home .health').getAttribute('aria-busy') === 'false'"), {
      what: 'the health figures',
    });
    assert.equal(await textOf(first, '.screen.home [data-metric="total"]'), '0');
    await picture(first, 'home-empty');

    // A login with a generated password; the form keeps what was typed while the generator covers it.
    await newEntry(first);
    await typeInto(first, '.screen.entry-editor input[placeholder="e.g. Google"]', LOGIN.name);
    await typeInto(first, '.screen.entry-editor input[placeholder="example.com"]', LOGIN.url);
    await typeInto(first, '.screen.entry-editor input[placeholder="your-handle"]', LOGIN.user);
    await clickCss(first, '.screen.entry-editor button.generate');
    await shown(first, '.screen.gen-screen', 'the generator');
    assert.equal(await first.execute("return getComputedStyle(document.querySelector('.screen.entry-editor')).display === 'none' || document.querySelector('.screen.entry-editor').offsetParent === null"), true, 'the form is hidden, not gone');
    generated = await waitFor(
      () => first.execute("const p = document.querySelector('.gen-pwd'); return p && !p.classList.contains('gen-dim') && p.textContent.trim();"),
      { what: 'a generated password' },
    );
    await picture(first, 'generator');
    await clickText(first, '.screen.gen-screen .gen-use', 'Use');
    await waitFor(async () => (await first.execute("return document.querySelector('#entry-password')?.value")) === generated, {
      what: 'the generated password in the form',
    });
    assert.equal(await first.execute("return document.querySelector('input[placeholder=\"e.g. Google\"]').value"), LOGIN.name, 'the name survived the generator');
    await saveEntry(first, LOGIN.name);
    await picture(first, 'login-detail');

    // Reveal and copy.
    await clickCss(first, '.screen.entry-detail button[aria-label="Show password"]');
    assert.equal(await textOf(first, '.screen.entry-detail .pwd-shown'), generated);
    await clickCss(first, '.screen.entry-detail button[aria-label="Copy password"]');
    await waitFor(() => clipboard() === generated, { what: 'the password on the X clipboard' });
    await shown(first, '.screen.entry-detail [role="status"]', 'the copy toast');
    await backHome(first);

    // A card: the number grouped as typed, the brand's logo.
    await newEntry(first, 'Card');
    await typeInto(first, '.screen.entry-editor input[placeholder="e.g. Google"]', CARD.name);
    await typeInto(first, '.screen.entry-editor input[placeholder="Name on card"]', CARD.holder);
    await typeInto(first, '.screen.entry-editor input[placeholder="4242 4242 4242 4242"]', CARD.number);
    assert.equal(await first.execute("return document.querySelector('input[placeholder=\"4242 4242 4242 4242\"]').value"), CARD.shown);
    assert.equal(await textOf(first, '.screen.entry-editor .brand-chip'), CARD.brand);
    await shown(first, '.screen.entry-editor .preview .brand-box svg', 'the brand logo');
    await picture(first, 'card-form');
    await saveEntry(first, CARD.name);
    assert.equal(await textOf(first, '.screen.entry-detail .brand-chip'), CARD.brand);
    await clickCss(first, '.screen.entry-detail button[aria-label="Show card number"]');
    await waitFor(async () => (await textOf(first, '.screen.entry-detail .card-fields .mono')) === CARD.shown, { what: 'the revealed number' });
    await clickCss(first, '.screen.entry-detail button[aria-label="Copy card number"]');
    await waitFor(() => clipboard() === CARD.number, { what: 'the card number on the X clipboard' });
    await picture(first, 'card-detail');
    await backHome(first);

    // An environment set with a small file attached; a 65,537-byte one is refused.
    await newEntry(first, 'Env');
    await typeInto(first, '.screen.entry-editor input[placeholder="e.g. Google"]', ENV.name);
    // WebDriver types a line break as the Enter key.
    await typeInto(first, '.screen.entry-editor textarea.env-text', ENV.text.replaceAll('\n', '\uE007'));
    assert.equal(await first.execute("return document.querySelector('textarea.env-text').value"), ENV.text);
    await clickCss(first, '.screen.entry-editor .key-file-attach');
    await chooseFile('Import file', small);
    await waitFor(async () => (await textsOf(first, '.key-file-row .key-file-name')).join() === ENV.small, { what: 'the attached file' });
    await clickCss(first, '.screen.entry-editor .key-file-attach');
    await chooseFile('Import file', large);
    const refusal = await waitFor(() => textOf(first, '.key-file-error'), { what: 'the too-large text' });
    assert.match(refusal, /^That file is too large — files must be under /);
    assert.deepEqual(await textsOf(first, '.key-file-row .key-file-name'), [ENV.small], 'nothing more attached');
    await picture(first, 'env-form');
    await saveEntry(first, ENV.name);
    assert.deepEqual(await textsOf(first, '.screen.entry-detail .env-key'), ['API_TOKEN', 'DB_HOST']);
    assert.deepEqual(await textsOf(first, '.screen.entry-detail .key-file-list .key-file-name'), [ENV.small]);
    await picture(first, 'env-detail');
    await backHome(first);

    // The list groups them; the search finds the card by four digits and the set by a variable's name.
    assert.equal(await textOf(first, '.screen.home [data-metric="total"]'), '3');
    await picture(first, 'home');
    await clickCss(first, '.screen.home .home-search');
    await shown(first, '.screen.entry-list', 'the list');
    const groups = await first.execute(
      `return [...document.querySelectorAll('.screen.entry-list .group')].map((g) => ({
         letter: g.querySelector('.letter-stick').textContent.trim(),
         names: [...g.querySelectorAll('.name-text')].map((n) => n.textContent.trim()),
       }));`,
    );
    assert.deepEqual(groups, [
      { letter: 'M', names: [LOGIN.name] },
      { letter: 'S', names: [ENV.name] },
      { letter: 'T', names: [CARD.name] },
    ]);
    await picture(first, 'list');
    await listSearch(first, '4444', [CARD.name]);
    await listSearch(first, 'DB_HOST', [ENV.name]);
    await picture(first, 'list-search');

    // Cancel on a changed form asks: Keep editing stays, Discard leaves without saving.
    await clickText(first, '.screen.entry-list .entry-row .name-text', ENV.name);
    await shown(first, '.screen.entry-detail', 'the detail');
    await clickCss(first, '.screen.entry-detail .nav-edit');
    await shown(first, '.screen.entry-editor', 'the editor');
    await typeInto(first, '.screen.entry-editor input[placeholder="e.g. Google"]', 'Renamed env');
    await clickCss(first, '.screen.entry-editor .nav-back');
    pressKeys(await dialogTitled(DISCARD_TITLE), 'Escape');
    await waitFor(() => windowsTitled(DISCARD_TITLE).length === 0, { what: 'the question to close' });
    await first.roundTrip();
    assert.equal(await first.execute("return document.querySelector('.screen.entry-editor input[placeholder=\"e.g. Google\"]')?.value"), 'Renamed env', 'Keep editing keeps the form');
    // Return presses the focused button, which is Keep editing too.
    await clickCss(first, '.screen.entry-editor .nav-back');
    pressKeys(await dialogTitled(DISCARD_TITLE), 'Return');
    await waitFor(() => windowsTitled(DISCARD_TITLE).length === 0, { what: 'the question to close on Return' });
    assert.equal(await first.execute("return document.querySelector('.screen.entry-editor input[placeholder=\"e.g. Google\"]')?.value"), 'Renamed env', 'Return keeps the form');
    await clickCss(first, '.screen.entry-editor .nav-back');
    confirmQuestion(await dialogTitled(DISCARD_TITLE));
    await waitFor(async () => (await textOf(first, '.screen.entry-detail .detail-name')) === ENV.name, { what: 'the detail, unchanged' });

    // Delete asks: Cancel keeps, Delete removes.
    const deleteRow = '.screen.entry-detail .delete-row';
    await clickCss(first, deleteRow);
    await shown(first, 'dialog.modal-host[open]', 'the delete question');
    await picture(first, 'delete-question');
    await clickText(first, 'dialog.modal-host[open] button', 'Cancel');
    await waitFor(() => first.execute("return document.querySelector('dialog.modal-host[open]') === null"), { what: 'the question to close' });
    assert.equal((await entries(first)).length, 3, 'Cancel deletes nothing');
    await clickCss(first, deleteRow);
    await clickText(first, 'dialog.modal-host[open] button', 'Delete');
    await waitFor(async () => (await entries(first)).length === 2, { what: 'the entry to go' });
    assert.deepEqual((await entries(first)).map((e) => e.name).sort(), [LOGIN.name, CARD.name].sort());
    await saved(first);
  } finally {
    await first.close();
  }

  // Start again: everything is there. Closing with a changed form asks; Discard closes without saving.
  const second = await launch({ env: home.env });
  try {
    await resize(second, 800, 650);
    await unlockVault(second, PASSWORD);
    const back = await entries(second);
    assert.deepEqual(back.map((e) => e.name).sort(), [LOGIN.name, CARD.name].sort());
    assert.equal(back.find((e) => e.name === LOGIN.name).password, generated);
    assert.equal(back.find((e) => e.name === CARD.name).cardNumber, CARD.number);

    await clickText(second, '.screen.home .recent-name', CARD.name);
    await clickCss(second, '.screen.entry-detail .nav-edit');
    await shown(second, '.screen.entry-editor', 'the editor');
    await typeInto(second, '.screen.entry-editor input[placeholder="e.g. Google"]', 'Not saved');
    const pid = second.appPid;
    await askToClose(pid);
    const question = await dialogTitled(DISCARD_TITLE);
    pressKeys(question, 'Escape');
    await waitFor(() => windowsTitled(DISCARD_TITLE).length === 0, { what: 'the question to close' });
    await second.roundTrip();
    assert.ok(alive(pid), 'Keep editing keeps the window');
    assert.equal(await second.execute("return document.querySelector('.screen.entry-editor input[placeholder=\"e.g. Google\"]').value"), 'Not saved');
    await askToClose(pid);
    confirmQuestion(await dialogTitled(DISCARD_TITLE));
    await waitFor(() => !alive(pid), { what: 'the program to exit after Discard' });
  } finally {
    if (second.appPid && alive(second.appPid)) await second.close().catch(() => {});
    await second.driver.stop();
  }

  // The discarded edit was not saved; an unchanged form closes at once.
  const third = await launch({ env: home.env });
  try {
    await resize(third, 800, 650);
    await unlockVault(third, PASSWORD);
    assert.deepEqual((await entries(third)).map((e) => e.name).sort(), [LOGIN.name, CARD.name].sort());
    await clickText(third, '.screen.home .recent-name', CARD.name);
    await clickCss(third, '.screen.entry-detail .nav-edit');
    await shown(third, '.screen.entry-editor', 'the editor');
    const pid = third.appPid;
    await askToClose(pid);
    await waitFor(() => !alive(pid), { what: 'the program to exit at once' });
    assert.deepEqual(windowsTitled(DISCARD_TITLE), [], 'no question');
  } finally {
    if (third.appPid && alive(third.appPid)) await third.close().catch(() => {});
    await third.driver.stop();
  }
});
