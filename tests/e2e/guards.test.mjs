// End-to-end: what a page can send without harming the vault or the program.
// A second copy, which does not hold the instance lock, is refused every write
// of the vault's files; a path the file system cannot even look up leaves the
// native dialogs working.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { alive, HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const T = { timeout: HANG_MS };
const PASSWORD = 'Zq8!vR2#pL5@xW-guard';
const EMPTY = { entries: [], settings: {} };

// Calls a command through the page's own bridge; answers {ok, value} or {ok, error}.
function invoke(s, cmd, args = {}) {
  return s.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__KELVO_IPC__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value: value ?? null }),
       (error) => done({ ok: false, error: String(error) }));`,
    cmd,
    args,
  );
}

function windowsTitled(title) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', title], { encoding: 'utf8', timeout: 10_000 })
      .split('\n')
      .filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when nothing matches
  }
}

test("a second copy's vault writes are refused while the first runs, and work once it holds the lock", T, async () => {
  const home = makeHome();
  const dir = join(home.env.XDG_DATA_HOME, DATA_FOLDER);
  const vaultFile = join(dir, 'vault.kelvo');
  const first = await launch({ env: home.env });
  let second;
  try {
    await first.facts();
    assert.deepEqual(await invoke(first, 'vault_create', { password: PASSWORD, data: EMPTY }), { ok: true, value: EMPTY });
    const sealed = readFileSync(vaultFile);

    second = await launch({ env: home.env });
    await waitFor(() => second.execute(`return document.querySelector('dialog[role="alertdialog"][open]') !== null`), {
      what: 'the instance-lock gate in the second copy',
      timeout: 30_000,
    });
    assert.deepEqual(await invoke(second, 'instance_lock_acquired'), { ok: true, value: false });
    // The gate's card draws its own dark surface, without the light edge of the page's cards.
    const edge = await second.execute(
      `const s = getComputedStyle(document.querySelector('dialog[role="alertdialog"][open] > *'));
       return [s.borderTopWidth, s.borderTopStyle];`,
    );
    assert.ok(edge[0] === '0px' || edge[1] === 'none', `no border: ${edge}`);
    // Reading is allowed: the second copy opens the vault.
    const opened = await invoke(second, 'vault_unlock', { password: PASSWORD });
    assert.deepEqual(opened, { ok: true, value: { payload: EMPTY, kdfUpgraded: false } });

    const copy = join(home.root, 'copy.kelvo');
    execFileSync('cp', [vaultFile, copy]);
    const writers = [
      ['vault_save', { data: { entries: [{ id: 'x' }], settings: {} } }],
      ['vault_create', { password: PASSWORD, data: EMPTY }],
      ['vault_change_password', { current: PASSWORD, next: `${PASSWORD}-next`, data: EMPTY }],
      ['vault_adopt_imported', { sourcePath: copy, password: PASSWORD }],
      ['vault_delete', {}],
    ];
    for (const [cmd, args] of writers) {
      assert.deepEqual(await invoke(second, cmd, args), { ok: false, error: 'instance lock not held' }, cmd);
    }
    assert.deepEqual(readFileSync(vaultFile), sealed, 'the vault file is untouched');
    for (const sibling of ['.tmp', '.bak', '.candidate']) {
      assert.equal(existsSync(vaultFile + sibling), false, `no vault.kelvo${sibling}`);
    }

    // The first copy still writes.
    assert.equal((await invoke(first, 'vault_unlock', { password: PASSWORD })).ok, true);
    assert.deepEqual(await invoke(first, 'vault_save', { data: EMPTY }), { ok: true, value: null });
    await first.close();

    await waitFor(async () => (await invoke(second, 'instance_lock_acquired')).value === true, {
      what: 'the second copy to take the lock after the first exited',
    });
    const saved = { entries: [{ id: 'kept' }], settings: {} };
    assert.deepEqual(await invoke(second, 'vault_save', { data: saved }), { ok: true, value: null });
    const reopened = await invoke(second, 'vault_unlock', { password: PASSWORD });
    assert.deepEqual(reopened.value?.payload, saved);
  } finally {
    await first.close().catch(() => {});
    if (second) await second.close();
  }
});

test('a dialog asked for with a path too long to look up still opens and answers', T, async () => {
  const s = await launch({ env: makeHome().env });
  try {
    await s.facts();
    const long = `/${'a'.repeat(250)}`.repeat(20) + '/vault.kelvo';
    for (const op of ['shell:dialog|open', 'shell:dialog|save']) {
      const title = `E2E long path ${op.split('|')[1]}`;
      await s.execute(
        `window.__e2eDialog = { state: 'pending' };
         window.__KELVO_IPC__.invoke(arguments[0], arguments[1]).then(
           (value) => (window.__e2eDialog = { state: 'ok', value: value ?? null }),
           (error) => (window.__e2eDialog = { state: 'error', error: String(error) }));`,
        op,
        { options: { title, defaultPath: long } },
      );
      const [dialog] = await waitFor(() => {
        const found = windowsTitled(title);
        return found.length === 1 && found;
      }, { what: `the ${op} dialog` });
      assert.ok(alive(s.appPid), 'the program still runs');
      // The chooser's location field may take the first Escape for itself.
      const answer = await waitFor(
        () => {
          if (windowsTitled(title).length === 1) {
            execFileSync('xdotool', ['windowfocus', '--sync', dialog], { timeout: 10_000 });
            execFileSync('xdotool', ['key', 'Escape'], { timeout: 10_000 });
          }
          return s.execute("const d = window.__e2eDialog; return d.state !== 'pending' && d;");
        },
        { what: `the answer of ${op}`, interval: 500 },
      );
      assert.deepEqual(answer, { state: 'ok', value: null }, op);
    }
    assert.equal((await invoke(s, 'host_os')).value, 'linux');
  } finally {
    await s.close();
  }
});
