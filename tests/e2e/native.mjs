// The program's own native windows, as the X server sees them: its top-level
// window asked to close like a window manager does, and its message dialogs
// found by title and answered with keys.
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, waitFor } from './wd.mjs';

const CLOSE_WINDOW = join(dirname(fileURLToPath(import.meta.url)), 'close_window.py');

// Sends WM_DELETE_WINDOW to the program's mapped "Kelvo" window. Retried until the window is found.
export function askToClose(pid) {
  return waitFor(
    () => execFileSync('python3', [CLOSE_WINDOW, String(pid)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim(),
    { what: `a mapped "Kelvo" window of process ${pid} to send WM_DELETE_WINDOW to` },
  );
}

// Visible top-level windows with exactly this title.
export function windowsTitled(title) {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', pattern], { encoding: 'utf8', timeout: 10_000 })
      .split('\n')
      .filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when nothing matches
  }
}

// Waits for exactly one visible dialog with this title and answers its window id.
export async function dialogTitled(title, timeout = 20_000) {
  const [id] = await waitFor(() => {
    const found = windowsTitled(title);
    return found.length === 1 && found;
  }, { timeout, what: `one native dialog titled ${JSON.stringify(title)}` });
  return id;
}

// Keys pressed in a message dialog: Return presses its focused button, the
// safe one that Escape answers too (Keep editing, Cancel).
export function pressKeys(windowId, ...keys) {
  execFileSync('xdotool', ['windowfocus', '--sync', windowId], { timeout: 10_000 });
  execFileSync('xdotool', ['key', '--delay', '50', ...keys], { timeout: 10_000 });
}

// Presses the confirming (first) button of a two-button question: one step
// back from the focused safe button, then Return.
export function confirmQuestion(windowId) {
  pressKeys(windowId, 'shift+Tab', 'Return');
}

// Picks a file in the open GTK file chooser titled `title`: its location field
// (Ctrl+L) takes the whole path, Return confirms (a second Return when the
// first only closed the completion popup).
export async function chooseFile(title, path) {
  const id = await dialogTitled(title);
  await sleep(500); // the chooser fills its folder view first
  pressKeys(id, 'ctrl+l');
  execFileSync('xdotool', ['type', '--delay', '20', path], { timeout: 30_000 });
  await sleep(300);
  await waitFor(() => {
    if (windowsTitled(title).length === 0) return true;
    pressKeys(id, 'Return');
    return false;
  }, { interval: 700, what: `the ${title} dialog to take ${path}` });
}
