// The road bench's sessions of the real program: started through the
// wrapper that writes the start time, the page's marks of a screen's first
// frame, and the vault on disk the runs open.
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fillVault, LOGIN } from '../../tests/e2e/bigvault.mjs';
import { createLocalVault } from '../../tests/e2e/flows.mjs';
import { launch, waitFor } from '../../tests/e2e/wd.mjs';

export const PASSWORD = 'Zq8!vR2#pL5@xW-bench';

export const shown = (s, css, what = css, timeout = 30_000) =>
  waitFor(() => s.execute('return document.querySelector(arguments[0]) !== null', css), { what, timeout, interval: 20 });

export async function typeInto(s, css, text) {
  const el = await s.find(css);
  await s.clear(el);
  await s.type(el, text);
  return el;
}

// The program is started by WebKitWebDriver through a small script that writes
// the wall clock (EPOCHREALTIME, microseconds) just before it execs the
// program; the page's own clock (performance.timeOrigin + now) is on the same
// wall clock, so the difference is process start -> page event.
export function starter(dir, real) {
  const path = join(dir, 'start-kelvo');
  writeFileSync(path, `#!/bin/bash\nprintf '%s\\n' "$EPOCHREALTIME" > "$KELVO_ROAD_T0"\nexec '${real.replaceAll("'", "'\\''")}' "$@"\n`);
  chmodSync(path, 0o755);
  return path;
}

export async function open(real, env, via) {
  const s = await launch({ env, binary: via ?? real });
  // The driver looks for its program by the path it was given; after the
  // exec that is the real program's path.
  if (via) s.appPid = s.driver.programs(real)[0] ?? null;
  return s;
}

// Installed as early as the session allows: the moment the selector's element
// first exists, then the end of the frame that drew it (two animation frames,
// as the floor's page reports its first frame).
export const WATCH = `
  const [key, css] = arguments;
  const marks = (window.__roadBench ??= {});
  const rec = marks[key] = { early: document.querySelector(css) !== null };
  const hit = () => {
    rec.mounted = performance.now();
    requestAnimationFrame(() => {
      // A timer queued from a frame callback runs once that frame is drawn.
      setTimeout(() => { rec.drawn = performance.now(); }, 0);
      requestAnimationFrame(() => { rec.frame = performance.now(); });
    });
  };
  if (rec.early) { hit(); return rec.early; }
  const mo = new MutationObserver(() => {
    if (document.querySelector(css)) { mo.disconnect(); hit(); }
  });
  mo.observe(document, { childList: true, subtree: true });
  return rec.early;`;

export const marksOf = (s, key) =>
  s.execute('return { origin: performance.timeOrigin, rec: (window.__roadBench ?? {})[arguments[0]] ?? null };', key);

export async function createVault(real, home, entries) {
  const s = await open(real, home.env);
  try {
    await createLocalVault(s, PASSWORD);
    if (entries > 0) {
      await s.execute('window.__KELVO_STORES__.vaultStore.create(arguments[0]);', LOGIN);
      await waitFor(() => s.execute('return !window.__KELVO_STORES__.vaultStore.hasUnsavedChanges;'), { what: 'the first save' });
      await fillVault(s, PASSWORD, entries);
    }
  } finally {
    await s.close();
  }
}
