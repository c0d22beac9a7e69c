// The page's single owner of the decrypted vault: the session (create,
// unlock, lock, delete, the password change) over the contents and record
// operations of records.svelte.ts. Every change is written by the save
// pipeline (saving.svelte.ts) and offered to Drive; the Drive sync
// (sync.svelte.ts) and the breach check (breach.svelte.ts) are its parts,
// held and shown to screens by vaultParts.ts.
//
// A failed save never looks like success: the changes stay marked unsaved, a
// translated message is exposed, the save is retried with a back-off (and on
// the next change), and lock refuses to forget them without consent.
//
// Screens get read-only views: every list, record and settings object is
// replaced, never changed, so a change can only come through an operation
// (which schedules its save).

import { translate } from '../lib/i18n/translate';
import { loadable, withKnownCats, withUniqueIds, type Replay } from '../lib/model/storedLists';
import { newVaultPayload, type VaultPayload } from '../lib/model/vault';
import { biometricDisable, biometricEnroll, biometricUnlockVault, isBiometricEnrolled } from '../lib/platform/biometric';
import { clearClipboardNow } from '../lib/platform/clipboard';
import { invoke } from '../lib/platform/ipc';
import { noteLock } from '../lib/platform/lockEpoch';
import { biometricPreference } from './biometric.svelte';
import { keepLoginError, takeLoginError } from './loginNotice';
import { VaultParts, type VaultStoreEnv } from './vaultParts';
import { themeStore } from './theme.svelte';
import { contentsRefused, UnsavedChangesError, VaultClosingError } from './vaultErrors';

export interface UnlockResponse {
  payload: VaultPayload;
  /** Changes that could not be saved when the vault last locked, kept natively until this unlock. */
  unsaved?: VaultPayload;
  kdfUpgraded: boolean;
}

export interface VaultLockOptions {
  /** Accept losing changes that cannot be saved. */
  discardUnsaved?: boolean;
  /**
   * Lock although changes cannot be saved, handing them to the native side
   * sealed under the vault's key; the next unlock of this vault brings them back.
   */
  keepUnsaved?: boolean;
}

export type { VaultStoreEnv };

export class VaultStore extends VaultParts {
  #unlocked = $state(false);
  // Set from just before `vault_lock` or `vault_delete` is sent until the
  // store is locked (or the delete failed): changes are refused meanwhile.
  #closing = false;
  // Counts opened and ended sessions, so an answer that arrives after its
  // session ended (a save, the sync on unlock) changes nothing.
  #session = 0;

  // Changes kept over a lock came back with the last unlock; the notice says so.
  #unsavedRestored = $state(false);

  get unlocked(): boolean {
    return this.#unlocked;
  }
  protected get closing(): boolean {
    return this.#closing;
  }
  protected get session(): number {
    return this.#session;
  }
  /** The translated notice that changes kept over the last lock are back, else null. */
  get unsavedRestoredMessage(): string | null {
    return this.#unsavedRestored ? translate('vaultSave.restored') : null;
  }
  dismissUnsavedRestored(): void {
    this.#unsavedRestored = false;
  }

  /** `replays` are changes made meanwhile, applied over the loaded contents before anything reads them. */
  #loadPayload(p: Partial<VaultPayload>, replays: readonly Replay[] = []): void {
    const stored = p.settings;
    this.overwriteSettings(stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : undefined);
    this.setEntries(withUniqueIds(withKnownCats(p.entries ?? [], this.settings.categories)));
    this.setNotes(withUniqueIds(withKnownCats(Array.isArray(p.notes) ? p.notes : [], this.settings.categories)));
    if (replays.length > 0) {
      for (const replay of replays) replay();
      // A replayed record may name a category the loaded contents lack.
      this.setEntries(withKnownCats(this.entries, this.settings.categories));
      this.setNotes(withKnownCats(this.notes, this.settings.categories));
    }
    this.passwordChangedAt = typeof p.masterPasswordChangedAt === 'number' ? p.masterPasswordChangedAt : null;
    this.breachCheck.forgetResults();
    themeStore.adoptFromVault(this.settings.theme);
    this.#iconsAfterPaint();
  }

  // No first frame shows a site icon, and reading every entry's host takes a
  // large vault several milliseconds: the icons start once the screen the
  // contents open is drawn, for the session and the entries of that moment.
  #iconsAfterPaint(): void {
    const session = this.#session;
    // Turned on meanwhile, the setting starts its own fetch.
    const fetch = this.settings.fetchFavicons === true;
    this.afterPaint(() => {
      if (session !== this.#session || !this.#unlocked) return;
      const favicons = this.favicons;
      if (fetch && this.settings.fetchFavicons === true) favicons.loadAndFetch(this.entryUrls()).catch(() => {});
      const hosts = this.entryHosts();
      void favicons.load().then(() => favicons.retain(hosts));
    });
  }

  /**
   * Starts a session on contents the native side answered. Contents without a
   * list of entries are refused: the native session is locked (the promise
   * says when) and the caller gets `contentsRefused`.
   */
  protected openSession(payload: unknown, replays: readonly Replay[] = []): { refused: Promise<void> } | null {
    const contents = loadable(payload);
    if (contents === null) {
      console.error('vault contents refused: no list of entries');
      // The lock ends this page; the next login screen says why.
      keepLoginError(contentsRefused);
      const sent = invoke('vault_lock').then(
        () => {},
        (e: unknown) => console.error('vault_lock failed', e),
      );
      this.#endSession();
      return { refused: sent };
    }
    // A refusal whose lock left this page standing is stale once a session opens.
    takeLoginError();
    this.pipeline.forget();
    this.#session += 1;
    this.#closing = false;
    this.#loadPayload(contents, replays);
    this.#unlocked = true;
    return null;
  }

  /** Locked and empty; what is still in flight belongs to the ended session. */
  #endSession(): void {
    this.#session += 1;
    noteLock();
    this.#unlocked = false;
    this.#closing = false;
    this.#unsavedRestored = false;
    // It holds the decrypted Drive vault (and, for a first connection, its password).
    this.drive.clearPendingMerge();
    this.#resetPayload();
    this.pipeline.forget();
    this.pipeline.uploadError = null;
    this.favicons.reset();
  }

  /**
   * True when the session that sent a Drive command has ended (or is ending)
   * by the time its answer comes. Such an answer may have re-opened the native
   * key state (a take, a commit, a reload, a pull), so the vault is locked
   * there again; here it is simply dropped.
   */
  protected lateAnswer(session: number): boolean {
    if (session === this.#session && this.#unlocked && !this.#closing) return false;
    if (!this.#unlocked || this.#closing) {
      invoke('vault_lock').catch((e: unknown) => console.error('vault_lock failed', e));
    }
    return true;
  }

  #resetPayload(): void {
    this.setEntries([]);
    this.setNotes([]);
    this.overwriteSettings(undefined);
    this.passwordChangedAt = null;
    this.breachCheck.reset();
  }

  /** Throws while the vault is being locked or deleted, before anything changes. */
  protected mayChange(): void {
    if (this.#closing) throw new VaultClosingError();
  }

  // ---- flows ----

  async initialize(password: string): Promise<void> {
    const payload = newVaultPayload();
    payload.masterPasswordChangedAt = Date.now();
    const stored = await invoke<VaultPayload>('vault_create', { password, data: payload });
    await this.openOrRefuse(stored);
    // Opening leaves the check unstarted: without it the audit waits on it for good.
    void this.runBreachCheck();
    try {
      await biometricDisable();
    } catch (e) {
      console.error('biometric clear on vault create failed', e);
    }
    biometricPreference.clear();
    invoke('gdrive_upload_vault').catch((e: unknown) => console.warn('gdrive upload after create:', e));
  }

  async unlock(password: string): Promise<void> {
    const reply = await invoke<UnlockResponse>('vault_unlock', { password });
    await this.openOrRefuse(reply?.payload);
    // Before anything else is awaited: a change made from here on lands over the restored contents.
    const restored = this.#restoreUnsaved(reply?.unsaved);
    if (reply?.kdfUpgraded === true && (await isBiometricEnrolled())) {
      try {
        await biometricEnroll();
      } catch (e) {
        console.error('biometric re-enroll after KDF upgrade failed', e);
      }
    }
    void this.runBreachCheck();
    void this.drive.onUnlock(restored);
  }

  /**
   * Puts back changes kept over the last lock and saves them the usual way
   * (a failing save leaves them unsaved, as any change). True when it did.
   */
  #restoreUnsaved(unsaved: unknown): boolean {
    if (unsaved === undefined || unsaved === null) return false;
    const contents = loadable(unsaved);
    if (contents === null) {
      console.error('kept changes refused: no list of entries');
      return false;
    }
    const stored = contents.settings;
    this.overwriteSettings(stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : undefined);
    this.setEntries(withUniqueIds(withKnownCats(contents.entries ?? [], this.settings.categories)));
    this.setNotes(withUniqueIds(withKnownCats(Array.isArray(contents.notes) ? contents.notes : [], this.settings.categories)));
    if (typeof contents.masterPasswordChangedAt === 'number') this.passwordChangedAt = contents.masterPasswordChangedAt;
    themeStore.adoptFromVault(this.settings.theme);
    this.recomputeBreachedIds();
    this.#unsavedRestored = true;
    this.scheduleSave();
    return true;
  }

  async unlockWithBiometric(): Promise<void> {
    const payload = await biometricUnlockVault<VaultPayload>();
    await this.openOrRefuse(payload);
    void this.runBreachCheck();
    void this.drive.onUnlock();
  }

  /** Opens the session on the contents, or locks again and rejects with `contentsRefused`. */
  protected async openOrRefuse(payload: unknown, replays: readonly Replay[] = []): Promise<void> {
    const refusal = this.openSession(payload, replays);
    if (refusal === null) return;
    await refusal.refused;
    throw contentsRefused;
  }

  async changePassword(current: string, next: string): Promise<void> {
    // It rewrites the file like a save, so it waits for the sync on unlock like one.
    await this.drive.settled();
    await this.flushPendingSave();
    const old = this.passwordChangedAt;
    this.passwordChangedAt = Date.now();
    try {
      await invoke('vault_change_password', { current, next, data: this.snapshot() });
    } catch (e) {
      this.passwordChangedAt = old;
      throw e;
    }
    // The re-encrypted file holds the whole payload, so earlier failed saves are now written.
    if (!this.pipeline.pending && this.pipeline.failures > 0) this.pipeline.forget();
    // Drive's copy still opens with the old password until it is replaced.
    this.requestUpload();
    if (await isBiometricEnrolled()) {
      try {
        await biometricEnroll();
      } catch (e) {
        console.error('biometric re-enroll after password change failed', e);
      }
    }
  }

  /**
   * Saves, locks and forgets the contents. When the changes cannot be saved
   * even after one more try it rejects with UnsavedChangesError and stays
   * unlocked, unless the caller passes `keepUnsaved` (they go to the native
   * side sealed, and come back with the next unlock) or `discardUnsaved` to
   * accept the loss. Every change made before `vault_lock` is sent is saved
   * first; from then on changes are refused with VaultClosingError until the
   * store is locked.
   */
  async lock(options: VaultLockOptions = {}): Promise<void> {
    // A change can still come in while the flush's last answer is delivered.
    do await this.flushPendingSave();
    while (this.pipeline.pending || this.pipeline.inFlight !== null);
    const unsaved = this.#unlocked && this.pipeline.failures > 0;
    if (unsaved && options.keepUnsaved !== true && options.discardUnsaved !== true) {
      throw new UnsavedChangesError();
    }
    let kept: VaultPayload | null = null;
    if (unsaved && options.keepUnsaved === true) {
      try {
        kept = this.snapshot();
      } catch (e) {
        // Such contents never save either; the lock still goes ahead.
        console.error('lock: the unsaved changes cannot be kept', e);
      }
    }
    this.#closing = true;
    this.pipeline.forget();
    try {
      await (kept === null ? invoke('vault_lock') : invoke('vault_lock', { unsaved: kept }));
    } catch (e) {
      console.error('vault_lock failed', e);
    }
    this.#endSession();
  }

  /** A change still waiting is dropped, and changes are refused until the delete has answered. */
  async deleteVault(): Promise<void> {
    await clearClipboardNow();
    const hadPending = this.pipeline.pending;
    this.#closing = true;
    this.pipeline.clearTimer();
    this.pipeline.pending = false;
    this.pipeline.lastError = null;
    try {
      try {
        await biometricDisable();
      } catch (e) {
        console.error('biometric_disable during vault delete failed', e);
      }
      biometricPreference.clear();
      await invoke('vault_delete');
    } catch (e) {
      // The vault stays: what memory holds must still reach the file.
      this.#closing = false;
      if (hadPending) this.scheduleSave();
      this.pipeline.retryLater();
      throw e;
    }
    this.#endSession();
    await this.favicons.destroy();
  }

  /**
   * Takes contents the native side has already stored (a Drive pull, an
   * adopted file). Contents without a list of entries are refused: the vault
   * is locked (`vault_lock` is sent) and `contentsRefused` is thrown.
   */
  adoptExternalPayload(payload: VaultPayload): void {
    this.adopt(payload, []);
  }

  protected adopt(payload: VaultPayload, replays: readonly Replay[]): void {
    this.mayChange();
    if (this.openSession(payload, replays) !== null) throw contentsRefused;
    this.remoteChanged = false;
    this.remoteHasLocalConflict = false;
    this.remoteVanished = false;
    this.pipeline.uploadError = null;
    this.connectionLost = false;
    void this.runBreachCheck();
  }
}

export const vaultStore = new VaultStore();

/**
 * Called by the native side before the window closes: writes any change still
 * inside the save delay and takes our copy off the clipboard (clearing on).
 * Resolves to true when nothing is left unsaved.
 */
export async function flushBeforeClose(store: VaultStore = vaultStore): Promise<boolean> {
  // A copied secret must not outlive the window; this runs beside the saves.
  const cleared = clearClipboardNow();
  await store.flushPendingSave();
  await cleared;
  return !store.hasUnsavedChanges;
}
