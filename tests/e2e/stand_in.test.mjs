// End-to-end: the bridge's stand-in (stand_in.mjs) keeps answering for the
// page through the page's garbage collections, which take the engine's
// wrapper of the message handler, and whatever was set on it, whenever
// nothing holds it; the walk and the desktop file answer through it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shown } from './flows.mjs';
import { answerFor, standInPlace } from './stand_in.mjs';
import { HANG_MS, launch, makeHome } from './wd.mjs';

// About 240 MB of short-lived arrays: enough for the engine to run full
// collections, which a property on an unheld wrapper does not outlive.
const GARBAGE = `let keep = [];
  for (let i = 0; i < 3000; i++) {
    keep.push(new Array(10_000).fill(i));
    if (keep.length > 50) keep.shift();
  }
  return keep.length;`;

test('the stand-in answers the commands named to it through garbage collections, and the program every other', { timeout: HANG_MS }, async () => {
  const s = await launch({ env: makeHome().env });
  try {
    await shown(s, '.screen.onboarding', 'the first-run screen');
    await answerFor(s, { host_os: [true, 'stood in'], 'gdrive_*': [false, 'error.gdrive.vaultTooLarge'] });
    for (let round = 1; round <= 3; round++) {
      await s.execute(GARBAGE);
      assert.equal(await standInPlace(s), true, `after collection ${round}`);
      assert.deepEqual(await s.invoke('host_os'), { ok: true, value: 'stood in' });
      assert.deepEqual(await s.invoke('gdrive_sync_status'), { ok: false, error: 'error.gdrive.vaultTooLarge' });
      const version = await s.invoke('shell:app|version');
      assert.equal(version.ok, true, JSON.stringify(version));
    }
    // Cleared: the program answers again.
    await answerFor(s, {});
    assert.deepEqual(await s.invoke('host_os'), { ok: true, value: 'linux' });
  } finally {
    await s.close();
  }
});
