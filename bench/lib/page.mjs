// Page steps the page benchmarks share that are not timed: waiting for the
// vault's save, ending a session, and the page's own pure modules bundled to
// be timed alone in the page.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { waitFor } from '../../tests/e2e/wd.mjs';

// Until the store has nothing unsaved and no save in flight.
export const saved = (s, { timeout = 60_000, interval = 20 } = {}) =>
  waitFor(() => s.execute('const v = window.__KELVO_STORES__.vaultStore; return !v.hasUnsavedChanges && !v.saveInFlight;'), {
    what: 'the save to end',
    timeout,
    interval,
  });

// Helper processes of a program that just exited may still be writing into
// its folders; what cannot be removed now goes with the harness's run folder.
export function tidy(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  } catch {
    // left for the harness
  }
}

// The session ended, then its home removed.
export async function closeSession(s, home) {
  try {
    await s.close();
  } finally {
    tidy(home.root);
  }
}

// The page modules `names` maps (a path under ui/ to the names it exports)
// bundled into one script that sets globalThis[global] to those names. Null
// when the bundler is missing or fails. `ui` names another tree's page
// folder (an older version, bundled with this tree's bundler).
const UI = resolve(new URL('../../ui', import.meta.url).pathname);
export function pageBundle(global, names, ui = UI) {
  const bin = join(UI, 'node_modules/.bin/rolldown');
  try {
    statSync(bin);
  } catch {
    return null;
  }
  const dir = mkdtempSync(join(tmpdir(), 'kelvo-bench-bundle-'));
  const imports = Object.entries(names).map(([path, list]) => `import { ${list.join(', ')} } from '${join(resolve(ui), path)}';`);
  const all = Object.values(names).flat();
  writeFileSync(join(dir, 'entry.ts'), `${imports.join('\n')}\nglobalThis.${global} = { ${all.join(', ')} };\n`);
  try {
    execFileSync(bin, [join(dir, 'entry.ts'), '--format', 'iife', '--file', join(dir, 'pure.js')], { cwd: resolve(ui), stdio: 'ignore' });
    return readFileSync(join(dir, 'pure.js'), 'utf8');
  } catch {
    return null;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
