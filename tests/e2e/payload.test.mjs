// End-to-end: a vault of 10,000 entries unlocks in the real window.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fillVault, LOGIN } from './bigvault.mjs';
import { createLocalVault, lockWithShortcut, shown, typeInto, UNLOCKED, ENTRY_TOTAL } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const PASSWORD = 'Zq8!vR2#pL5@xW-large';
const COUNT = 10_000;

test('a vault of 10,000 entries unlocks in the window and shows them all', { timeout: HANG_MS }, async () => {
  const home = makeHome();
  const s = await launch({ env: home.env });
  try {
    await createLocalVault(s, PASSWORD);
    await s.execute('window.__KELVO_STORES__.vaultStore.create(arguments[0]);', LOGIN);
    await waitFor(() => s.execute('return !window.__KELVO_STORES__.vaultStore.hasUnsavedChanges;'), { what: 'the first save' });
    await fillVault(s, PASSWORD, COUNT);

    await lockWithShortcut(s);
    await typeInto(s, '#login-unlock', PASSWORD);
    await s.click(await s.find('.screen.login button[type="submit"]'));
    await shown(s, UNLOCKED, 'the home screen', 60_000);
    assert.equal(await s.execute(ENTRY_TOTAL), String(COUNT));
    const last = await s.execute(
      "return JSON.parse(JSON.stringify(window.__KELVO_STORES__.vaultStore.entries.find((e) => e.name === 'Entry 9999') ?? null));",
    );
    assert.equal(last?.password, 'pw-9999-"\\\u2028', 'texts with quotes, a backslash and a line separator come back whole');
  } finally {
    await s.close();
  }
});
