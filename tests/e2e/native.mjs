// The program's own native windows, as the X server sees them: its top-level
// window asked to close like a window manager does, and its message dialogs
// found by title and answered with keys.
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './wd.mjs';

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

// GTK asks before it replaces an existing file, in an untitled window kept
// above the chooser: the visible window that names the chooser in its
// WM_TRANSIENT_FOR. Return answers its default button, Replace.
function questionOver(chooser) {
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^$'], { encoding: 'utf8', timeout: 10_000 }).split('\n').filter(Boolean);
  } catch {
    return null; // xdotool answers 1 when nothing matches
  }
  return ids.find((id) => {
    try {
      const m = /window id # (0x[0-9a-f]+)/.exec(execFileSync('xprop', ['-id', id, 'WM_TRANSIENT_FOR'], { encoding: 'utf8', timeout: 10_000 }));
      return m !== null && Number(m[1]) === Number(chooser);
    } catch {
      return false; // gone meanwhile
    }
  }) ?? null;
}

const CHOOSER = join(dirname(fileURLToPath(import.meta.url)), 'chooser.py');

// The chooser window titled `title` of process `pid` as its accessibility
// tree shows it (tests/e2e/chooser.py): showing, active (it has the
// keyboard), and its focused text field with the field's text.
function chooserState(pid, title) {
  return JSON.parse(execFileSync('/usr/bin/python3', [CHOOSER, String(pid), title], { encoding: 'utf8', timeout: 10_000 }));
}

// For a failure: the chooser as its accessibility tree shows it now, and
// which window has the keyboard, the one `xdotool type` writes to.
function whereKeysGo(id, state) {
  const read = (f) => {
    try {
      return f();
    } catch (e) {
      return `unreadable (${e.message.split('\n')[0]})`;
    }
  };
  const chooser = read(() => JSON.stringify(state()));
  const active = read(() => execFileSync('xdotool', ['getactivewindow', 'getwindowname'], { encoding: 'utf8', timeout: 10_000 }).trim());
  const focused = read(() => execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8', timeout: 10_000 }).trim());
  return `the chooser ${Number(id)} reads ${chooser}; the active window is ${JSON.stringify(active)}, the focus on ${focused}`;
}

// Types the whole path into the open GTK file chooser titled `title` and
// confirms, pressing Return again while it stays open (the first may only
// close the completion popup). `select` focuses the field: Ctrl+L opens an
// open dialog's location field, a save dialog's name field has the focus
// already; Ctrl+A then selects whatever the field holds, so the path
// replaces it. Each key waits on the chooser's own state: the keyboard is
// the chooser's, the field has the focus, the field holds the path. A
// fresh chooser may refill its field while it loads its folder; a field
// found holding anything else than the path is selected and typed again.
// With `replace`, GTK's question about an existing file is answered
// Replace. Answers whether GTK asked.
async function enterPath(title, path, select, replace) {
  const id = await dialogTitled(title);
  const pid = Number(execFileSync('xdotool', ['getwindowpid', id], { encoding: 'utf8', timeout: 10_000 }).trim());
  const state = () => chooserState(pid, title);
  execFileSync('xdotool', ['windowfocus', '--sync', id], { timeout: 10_000 });
  await waitFor(() => state().active, { what: `the ${title} dialog to have the keyboard` });
  if (select !== null) pressKeys(id, select);
  await waitFor(() => state().field, { what: `the ${title} dialog's text field to have the focus` });
  let field = null;
  for (let typed = 0; field?.text !== path; typed++) {
    if (typed === 2) throw new Error(`the ${title} dialog's field holds ${JSON.stringify(field?.text)}, not ${path}; ${whereKeysGo(id, state)}`);
    pressKeys(id, 'ctrl+a');
    execFileSync('xdotool', ['type', '--delay', '20', path], { timeout: 30_000 });
    try {
      field = await waitFor(() => {
        const f = state().field;
        return f?.text === path && f;
      }, { timeout: 10_000, what: `the ${title} dialog's field to hold ${path}` });
    } catch {
      try {
        field = state().field;
      } catch {
        field = null; // unreadable: typed again like a wrong one
      }
    }
  }
  let asked = false;
  await waitFor(() => {
    if (windowsTitled(title).length === 0) return true;
    const question = replace ? questionOver(id) : null;
    if (question !== null) {
      asked = true;
      pressKeys(question, 'Return');
    } else if (!asked) {
      pressKeys(id, 'Return');
    }
    return false;
  }, { interval: 700, what: `the ${title} dialog to take ${path}` });
  return asked;
}

// Picks a file in the open GTK file chooser titled `title`.
export const chooseFile = (title, path) => enterPath(title, path, 'ctrl+l', false);

// Saves through the GTK save dialog titled `title` under the whole `path`.
export const saveAs = (title, path, { replace = false } = {}) => enterPath(title, path, null, replace);
