// The one lock path: the shortcut, the idle timer and the lock buttons all
// end here. A change that cannot be saved is never dropped without asking;
// when nobody is there to ask, it is kept for the next unlock.

import { clearClipboardNow } from '../lib/platform/clipboard';
import { translate } from '../lib/i18n/translate';
import { isApple } from '../lib/platform/platform';
import { askDialog } from '../lib/platform/shell';
import { navStore } from './nav.svelte';
import { vaultStore, type VaultLockOptions } from './vault.svelte';
import { UnsavedChangesError } from './vaultErrors';

export interface LockDeps {
  lock: (options?: VaultLockOptions) => Promise<void>;
  goLogin: () => void;
  /** Our copy leaves the clipboard (clearing on), or the pending clear is cancelled. */
  clearClipboard: () => Promise<void>;
  /** The discard question; rejects when the dialog cannot be shown. */
  askDiscard: () => Promise<boolean>;
}

const liveDeps: LockDeps = {
  lock: (options) => vaultStore.lock(options),
  goLogin: () => navStore.go('login', null, { replace: true }),
  clearClipboard: clearClipboardNow,
  askDiscard: () =>
    askDialog(translate('vaultSave.discardBody'), {
      title: translate('vaultSave.discardTitle'),
      kind: 'warning',
      okLabel: translate('vaultSave.discardConfirm'),
      cancelLabel: translate('common.cancel'),
    }),
};

export interface LockOptions {
  /**
   * The user is away (the idle timer ran out): nobody answers a question, so
   * the vault locks even when its changes cannot be saved, and keeps them
   * sealed for the next unlock.
   */
  unattended?: boolean;
}

interface RunningLock {
  promise: Promise<boolean>;
  unattended: boolean;
  asking: boolean;
  /** An unattended lock that went ahead while the question was open. */
  overtaken: Promise<void> | null;
}

// One lock at a time: a second call joins the one running.
let running: RunningLock | null = null;

/**
 * Clears the clipboard of our copy (or cancels its clear), locks (saving a waiting change first) and
 * shows the login screen. When the changes cannot be saved the user is asked;
 * answers false when the vault stays open (kept, or the question failed).
 * An unattended lock never asks, keeps the changes for the next unlock, and
 * overtakes a lock waiting for an answer.
 */
export function lockVaultNow(deps: LockDeps = liveDeps, options: LockOptions = {}): Promise<boolean> {
  const unattended = options.unattended === true;
  if (running !== null) {
    const current = running;
    if (unattended && !current.unattended) {
      current.unattended = true;
      if (current.asking) {
        current.overtaken = lockRegardless(deps);
        return current.overtaken.then(() => true);
      }
    }
    return current.overtaken ? current.overtaken.then(() => true) : current.promise;
  }
  const state: RunningLock = { promise: Promise.resolve(false), unattended, asking: false, overtaken: null };
  running = state;
  state.promise = runLock(deps, state).finally(() => {
    if (running === state) running = null;
  });
  return state.promise;
}

const keepUnsaved: VaultLockOptions = { keepUnsaved: true };

async function lockRegardless(deps: LockDeps): Promise<void> {
  await deps.lock(keepUnsaved);
  deps.goLogin();
}

async function runLock(deps: LockDeps, state: RunningLock): Promise<boolean> {
  // Started first, not waited for before the lock: a clipboard owner in
  // another program that hangs must not hold the vault open.
  const cleared = deps.clearClipboard();
  try {
    return await lockSteps(deps, state, cleared);
  } finally {
    await cleared;
  }
}

async function lockSteps(deps: LockDeps, state: RunningLock, cleared: Promise<void>): Promise<boolean> {
  try {
    await deps.lock(state.unattended ? keepUnsaved : undefined);
  } catch (e) {
    if (!(e instanceof UnsavedChangesError)) throw e;
    if (!state.unattended) {
      state.asking = true;
      let discard: boolean;
      try {
        discard = await deps.askDiscard();
      } catch (err) {
        console.error('lock: the question dialog failed', err);
        discard = false;
      } finally {
        state.asking = false;
      }
      if (state.overtaken) {
        await state.overtaken;
        return true;
      }
      if (!discard) return false;
      await deps.lock({ discardUnsaved: true });
    } else {
      // Turned unattended while the first try ran.
      await deps.lock(keepUnsaved);
    }
  }
  await cleared;
  deps.goLogin();
  return true;
}

export interface LockShortcutDeps {
  target?: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  unlocked?: () => boolean;
  apple?: () => boolean;
  lockNow?: () => Promise<unknown>;
}

/** Ctrl+Shift+L (Command+Shift+L on Apple hosts) by key position. Answers the remover. */
export function lockShortcut(deps: LockShortcutDeps = {}): () => void {
  const target = deps.target ?? window;
  const unlocked = deps.unlocked ?? (() => vaultStore.unlocked);
  const apple = deps.apple ?? isApple;
  const lockNow = deps.lockNow ?? (() => lockVaultNow());
  let running = false;
  const onKey = (event: Event) => {
    const e = event as KeyboardEvent;
    if (e.repeat || e.code !== 'KeyL' || !e.shiftKey || e.altKey) return;
    const chord = apple() ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
    if (!chord || !unlocked()) return;
    e.preventDefault();
    // One question at a time: a second press while one lock runs does nothing more.
    if (running) return;
    running = true;
    lockNow()
      .catch((err: unknown) => console.error('lock shortcut failed', err))
      .finally(() => (running = false));
  };
  target.addEventListener('keydown', onKey, { capture: true });
  return () => target.removeEventListener('keydown', onKey, { capture: true });
}
