// The save pipeline of the vault store: a change is written by a debounced
// save of the whole payload, then offered to Drive; at most one save and one
// upload are in flight at any time. A failed save is retried with a back-off
// (and on the next change) and stays counted until one succeeds.

import { backendErrorText, translateBackendError } from '../lib/i18n/translate';
import { saveFailureText } from '../lib/i18n/saveFailure';
import type { VaultPayload } from '../lib/model/vault';
import { invoke } from '../lib/platform/ipc';
import { isReauthError } from './vaultErrors';

export const saveDebounceMs = 250;
/** Retry delays after consecutive failed saves: 1 s, 2 s, 4 s … at most 30 s. */
export const saveRetryBaseMs = 1000;
export const saveRetryMaxMs = 30_000;

/** What the pipeline reads of the vault session it saves. */
export interface SaveHost {
  readonly unlocked: boolean;
  /** Being locked or deleted: nothing more is saved. */
  readonly closing: boolean;
  /** Bumped when a session opens or ends: an answer for an older one reports nothing. */
  readonly session: number;
  /** While the sync on unlock waits for its answer, saves wait for it too. */
  readonly syncGate: Promise<void> | null;
  snapshot(): VaultPayload;
  /** A save landed. */
  saved(): void;
  /** Drive holds changes this device lacks, and this device has its own: uploads wait for the merge. */
  readonly uploadsHeld: boolean;
  lostConnection(): void;
}

export class SavePipeline {
  #timer: ReturnType<typeof setTimeout> | null = null;
  /** A change is waiting in the save delay. */
  pending = $state(false);
  #inFlight: Promise<void> | null = null;
  saving = $state(false);
  lastError = $state<string | null>(null);
  /** Consecutive failed saves. */
  failures = $state(0);
  #uploadInFlight: Promise<void> | null = null;
  #uploadAgain = false;
  uploads = $state(0);
  // The native text too: a refusal for the file's size is announced on its own.
  uploadError = $state<{ raw: string | null; text: string } | null>(null);

  readonly #host: SaveHost;

  constructor(host: SaveHost) {
    this.#host = host;
  }

  get inFlight(): Promise<void> | null {
    return this.#inFlight;
  }
  get uploadInFlight(): Promise<void> | null {
    return this.#uploadInFlight;
  }

  clearTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #startTimer(ms: number): void {
    this.clearTimer();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.saveNow();
    }, ms);
  }

  forget(): void {
    this.clearTimer();
    this.pending = false;
    this.failures = 0;
    this.lastError = null;
  }

  /** After consecutive failures, the next try waits 1 s, 2 s, 4 s … (unless a change comes first). */
  retryLater(): void {
    if (this.failures === 0 || !this.#host.unlocked || this.#host.closing || this.#timer !== null) return;
    this.#startTimer(Math.min(saveRetryMaxMs, saveRetryBaseMs * 2 ** (this.failures - 1)));
  }

  scheduleSave(): void {
    if (!this.#host.unlocked || this.#host.closing) return;
    this.pending = true;
    this.#startTimer(saveDebounceMs);
  }

  async saveNow(): Promise<void> {
    let held = false;
    while (this.#host.syncGate !== null) {
      held = true;
      await this.#host.syncGate;
    }
    // Several saves may have waited for the sync; the first one sends what all were for.
    if (held && !this.pending && this.failures === 0) {
      while (this.#inFlight) await this.#inFlight;
      return;
    }
    while (this.#inFlight) await this.#inFlight;
    // This save sends everything so far: a save still waiting in its delay would repeat it.
    this.clearTimer();
    this.pending = false;
    if (!this.#host.unlocked || this.#host.closing) return;
    const session = this.#host.session;
    let finish!: () => void;
    this.#inFlight = new Promise<void>((r) => (finish = r));
    this.saving = true;
    try {
      await invoke('vault_save', { data: this.#host.snapshot() });
      // The session this save belongs to has ended: nothing to report.
      if (session !== this.#host.session) return;
      this.#host.saved();
      this.lastError = null;
      this.failures = 0;
      this.requestUpload();
    } catch (e) {
      console.error('vault_save failed', e);
      if (session !== this.#host.session) return;
      this.lastError = saveFailureText(e);
      this.failures += 1;
      // A change made meanwhile has its own timer; otherwise retry on a back-off.
      this.retryLater();
    } finally {
      this.saving = false;
      this.#inFlight = null;
      finish();
    }
  }

  requestUpload(): void {
    // Drive holds changes this device lacks, and this device has its own:
    // an upload now would replace the other device's before the merge.
    if (this.#host.uploadsHeld) return;
    if (this.#uploadInFlight) {
      this.#uploadAgain = true;
      return;
    }
    this.#uploadAgain = false;
    this.uploads += 1;
    let finish!: () => void;
    this.#uploadInFlight = new Promise<void>((r) => (finish = r));
    invoke('gdrive_upload_vault')
      .then(
        () => {
          this.uploadError = null;
        },
        (e: unknown) => {
          console.warn('gdrive upload:', e);
          this.uploadError = { raw: backendErrorText(e), text: translateBackendError(e) };
          if (isReauthError(e)) this.#host.lostConnection();
        },
      )
      .finally(() => {
        this.uploads -= 1;
        this.#uploadInFlight = null;
        finish();
        if (this.#uploadAgain) this.requestUpload();
      });
  }

  /**
   * Sends every waiting change at once and resolves when none is pending or in
   * flight. When the last save failed it tries once more; it never loops on a
   * failing save, and afterwards the retry back-off goes on.
   */
  async flushPendingSave(): Promise<void> {
    let retried = false;
    for (;;) {
      this.clearTimer();
      if (this.#inFlight) {
        await this.#inFlight;
      } else if (this.pending || (this.failures > 0 && !retried && this.#host.unlocked)) {
        retried = true;
        await this.saveNow();
      } else {
        break;
      }
    }
    this.retryLater();
  }
}
