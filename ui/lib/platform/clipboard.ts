// The one road by which the page copies a value. A copied secret is cleared
// from the clipboard 30 s later when the vault asks for it, but only while the
// clipboard still holds that exact text.

import { invoke } from './ipc';

export const clipboardClearSecs = 30;

export interface ClipboardAccess {
  writeText(text: string): Promise<void>;
  readText(): Promise<string>;
}

export interface ClipboardEnv {
  clipboard?: () => ClipboardAccess | undefined;
  /** Whether the vault's clearing setting is on, read at each copy. */
  clearClipboard?: () => boolean;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

let lastCopiedValue: string | null = null;
let pageClearTimer: unknown = null;
let env: Required<ClipboardEnv> = defaults();

function defaults(): Required<ClipboardEnv> {
  return {
    clipboard: () => (typeof navigator === 'undefined' ? undefined : navigator.clipboard),
    clearClipboard: () => false,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
}

/** Wires the clipboard to its surroundings; the vault store passes its setting in. */
export function configureClipboard(changes: ClipboardEnv): void {
  env = { ...env, ...changes };
}

/** Test hook: back to the platform's clipboard and a clean module state. */
export function resetClipboardForTests(): void {
  stopPageClearTimer();
  lastCopiedValue = null;
  env = defaults();
}

export function stopPageClearTimer(): void {
  if (pageClearTimer === null) return;
  env.clearTimer(pageClearTimer);
  pageClearTimer = null;
}

export async function cancelClipboardClear(): Promise<void> {
  stopPageClearTimer();
  try {
    await invoke('cancel_clipboard_clear');
  } catch {
    // nothing pending on the native side is the same as cancelled
  }
}

/**
 * Writes the value to the clipboard. Answers true only when the write went
 * through, so a caller never confirms a copy that did not happen. An empty
 * value is not written and leaves a pending clear alone. Never rejects.
 */
export async function copyToClipboard(value: string | null | undefined): Promise<boolean> {
  if (!value) return false;
  const board = env.clipboard();
  if (!board) return false;
  try {
    await board.writeText(value);
  } catch {
    return false;
  }
  lastCopiedValue = value;
  await cancelClipboardClear();
  if (env.clearClipboard()) {
    try {
      await invoke('schedule_clipboard_clear', { value, afterSecs: clipboardClearSecs });
    } catch {
      startPageClearTimer();
    }
  }
  return true;
}

function startPageClearTimer(): void {
  stopPageClearTimer();
  pageClearTimer = env.setTimer(() => {
    pageClearTimer = null;
    void clearIfStillOurs();
  }, clipboardClearSecs * 1000);
}

async function clearIfStillOurs(): Promise<void> {
  if (lastCopiedValue !== null) await clearIfHolding(lastCopiedValue);
}

async function clearIfHolding(value: string): Promise<void> {
  try {
    const board = env.clipboard();
    if (!board) return;
    if ((await board.readText()) === value) await board.writeText('');
  } catch {
    // a clipboard we cannot read is left as it is
  }
}

/**
 * When the vault closes (lock, delete, the window going). With clearing on,
 * the last copy leaves the clipboard now if the clipboard still holds it: the
 * native side compares and clears before it answers. With clearing off, a
 * pending clear is cancelled and the copy stays. Either way the page forgets
 * what it copied. Never rejects.
 */
export async function clearClipboardNow(): Promise<void> {
  const value = lastCopiedValue;
  lastCopiedValue = null;
  if (value === null || !env.clearClipboard()) {
    await cancelClipboardClear();
    return;
  }
  stopPageClearTimer();
  try {
    await invoke('schedule_clipboard_clear', { value, afterSecs: 0 });
  } catch {
    await clearIfHolding(value);
  }
}

/** A false "copied" toast is worse than none: the toast follows what happened. */
export async function copyWithToast(
  value: string | null | undefined,
  copiedText: string,
  failedText: string,
  show: (text: string) => void,
): Promise<void> {
  if (!value) return;
  show((await copyToClipboard(value)) ? copiedText : failedText);
}
