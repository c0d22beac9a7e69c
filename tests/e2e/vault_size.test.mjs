// End-to-end: a change that would make the vault file larger than the program
// can open again is refused on screen, and the file on disk still opens after
// a restart.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { LOGIN } from './bigvault.mjs';
import { createLocalVault, unlockVault } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const PASSWORD = 'Zq8!vR2#pL5@xW-bound';
const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const STORE = 'window.__KELVO_STORES__.vaultStore';

test('a save over the size bound is refused on screen and the file still opens', { timeout: HANG_MS }, async () => {
  const home = makeHome();
  const vaultFile = join(home.env.XDG_DATA_HOME, DATA_FOLDER, 'vault.kelvo');
  const first = await launch({ env: home.env });
  try {
    await createLocalVault(first, PASSWORD);
    await first.execute(`${STORE}.create(arguments[0]);`, LOGIN);
    await waitFor(() => first.execute(`return !${STORE}.hasUnsavedChanges;`), { what: 'the first save' });
    const before = readFileSync(vaultFile);

    // Five attachments of 10 MiB of base64 each: sealed and encoded, the file
    // would pass 64 MiB.
    const big = await first.execute(
      `const data = 'A'.repeat(10 * 1024 * 1024);
       const keyFiles = Array.from({ length: 5 }, (_, i) => ({ name: 'part' + i + '.bin', data }));
       return ${STORE}.create({ ...arguments[0], name: 'Too big', type: 'env', keyFiles });`,
      LOGIN,
    );
    const alert = await waitFor(
      () => first.execute("const a = document.querySelector('.save-failure .detail'); return a ? a.textContent : null;"),
      { what: 'the save-failure notice', timeout: 60_000 },
    );
    assert.match(alert, /64 MB/, 'the notice names the limit');
    assert.equal(await first.execute(`return ${STORE}.entries.some((e) => e.name === 'Too big');`), true, 'the change stays in memory');
    assert.deepEqual(readFileSync(vaultFile), before, 'the file on disk is as it was');

    // Without the big entry the next save goes through and the notice goes.
    await first.execute(`${STORE}.remove(arguments[0]);`, big);
    await waitFor(() => first.execute(`return !${STORE}.hasUnsavedChanges && !document.querySelector('.save-failure');`), {
      what: 'the save without the big entry',
    });
  } finally {
    await first.close();
  }
  assert.ok(statSync(vaultFile).size < 1024 * 1024);

  const second = await launch({ env: home.env });
  try {
    await unlockVault(second, PASSWORD);
    const names = await second.execute(`return ${STORE}.entries.map((e) => e.name);`);
    assert.deepEqual(names, [LOGIN.name]);
  } finally {
    await second.close();
  }
});
