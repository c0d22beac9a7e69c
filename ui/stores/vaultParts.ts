// The vault store's parts and what screens read of them: the save pipeline
// (saving.svelte.ts) with its notices, the Drive sync (sync.svelte.ts) with
// its flags, and the breach check (breach.svelte.ts). The session itself
// (vault.svelte.ts) extends this; the parts reach it only through the steps
// declared here.

import { translate } from '../lib/i18n/translate';
import type { CommitMergeOutcome, MergeRequest } from '../lib/model/merge/mergeRequest';
import type { Replay } from '../lib/model/storedLists';
import type { VaultPayload } from '../lib/model/vault';
import { listen } from '../lib/platform/ipc';
import { afterNextPaint } from '../lib/strength/typedStrength.svelte';
import { BreachCheck } from './breach.svelte';
import { faviconStore as sharedFavicons, type FaviconStore } from './favicons.svelte';
import { VaultRecords } from './records.svelte';
import { SavePipeline } from './saving.svelte';
import { DriveSync, type PendingMerge, type SyncNowOutcome } from './sync.svelte';

export interface VaultStoreEnv {
  favicons?: FaviconStore;
  /** Subscribe to native events; false for a store built in isolation. */
  subscribe?: boolean;
  /** Runs work no first frame needs once the next frame is drawn. */
  afterPaint?: (run: () => void) => void;
}

export abstract class VaultParts extends VaultRecords {
  readonly #breach: BreachCheck = new BreachCheck(this);
  readonly #save: SavePipeline;
  readonly #sync: DriveSync;
  protected readonly afterPaint: (run: () => void) => void;

  // ---- the session's steps, for the parts ----

  /** From just before the vault is locked or deleted until it is: changes are refused meanwhile. */
  protected abstract get closing(): boolean;
  /** Counts opened and ended sessions, so an answer that arrives after its session ended changes nothing. */
  protected abstract get session(): number;
  protected abstract lateAnswer(session: number): boolean;
  protected abstract openSession(payload: unknown, replays?: readonly Replay[]): { refused: Promise<void> } | null;
  protected abstract openOrRefuse(payload: unknown, replays?: readonly Replay[]): Promise<void>;
  protected abstract adopt(payload: VaultPayload, replays: readonly Replay[]): void;
  abstract lock(options?: { discardUnsaved?: boolean }): Promise<void>;
  abstract adoptExternalPayload(payload: VaultPayload): void;

  constructor(env: VaultStoreEnv = {}) {
    super();
    this.favicons = env.favicons ?? sharedFavicons;
    this.afterPaint = env.afterPaint ?? afterNextPaint;
    // The parts reach the session through these; nothing else may.
    // eslint-disable-next-line @typescript-eslint/no-this-alias -- the getters below read the session's state
    const vault = this;
    this.#save = new SavePipeline({
      get unlocked() {
        return vault.unlocked;
      },
      get closing() {
        return vault.closing;
      },
      get session() {
        return vault.session;
      },
      get syncGate() {
        return vault.#sync.gate;
      },
      snapshot: () => this.snapshot(),
      saved: () => this.favicons.retain(this.entryHosts()),
      get uploadsHeld() {
        return vault.#sync.remoteChanged && vault.#sync.remoteHasLocalConflict;
      },
      lostConnection: () => (this.#sync.connectionLost = true),
    });
    this.#sync = new DriveSync(
      this,
      {
        get session() {
          return vault.session;
        },
        get closing() {
          return vault.closing;
        },
        lateAnswer: (session) => this.lateAnswer(session),
        open: (payload, replays) => this.openSession(payload, replays),
        openOrRefuse: (payload, replays) => this.openOrRefuse(payload, replays),
        adopt: (payload, replays) => this.adopt(payload, replays),
        replaceAll: (build) => this.replaceAll(build),
      },
      this.#save,
    );
    if (env.subscribe !== false) this.#subscribe();
  }

  #subscribe(): void {
    const on = <T>(event: string, handler: (payload: T) => void) => {
      // Without a native bridge (a plain browser) there is nothing to hear.
      listen<T>(event, (e) => handler(e.payload)).catch(() => {});
    };
    on<{ done?: number; total?: number } | null>('breach:progress', (p) => {
      this.#breach.progress(Number(p?.done ?? 0), Number(p?.total ?? 0));
    });
    this.#sync.hear(on);
  }

  protected get pipeline(): SavePipeline {
    return this.#save;
  }
  protected get drive(): DriveSync {
    return this.#sync;
  }
  protected get breachCheck(): BreachCheck {
    return this.#breach;
  }

  // ---- saving ----

  get saveInFlight(): boolean {
    return this.#save.saving;
  }
  get uploadInFlight(): boolean {
    return this.#save.uploads > 0;
  }
  get lastSaveError(): string | null {
    return this.#save.lastError;
  }
  get lastUploadError(): string | null {
    return this.#save.uploadError?.text ?? null;
  }
  /** A change is waiting in the save delay. */
  get savePending(): boolean {
    return this.#save.pending;
  }
  /** The last save failed, so changes in memory are not on disk. */
  get saveFailed(): boolean {
    return this.#save.failures > 0;
  }
  /** Changes exist that the vault file does not hold yet. */
  get hasUnsavedChanges(): boolean {
    return this.#save.pending || this.#save.saving || this.#save.failures > 0;
  }
  /** The translated notice every screen shows while saves are failing, else null. */
  get saveFailureMessage(): string | null {
    return this.#save.failures > 0 ? translate('vaultSave.failed') : null;
  }
  /** Saved on this device but too large for Drive: the translated notice while sync refuses it, else null. */
  get driveSizeMessage(): string | null {
    return this.#save.uploadError?.raw === 'error.gdrive.vaultTooLarge' ? translate('error.gdrive.vaultTooLarge') : null;
  }
  clearUploadError(): void {
    this.#save.uploadError = null;
  }

  scheduleSave(): void {
    this.#save.scheduleSave();
  }
  saveNow(): Promise<void> {
    return this.#save.saveNow();
  }
  requestUpload(): void {
    this.#save.requestUpload();
  }
  /**
   * Sends every waiting change at once and resolves when none is pending or in
   * flight. When the last save failed it tries once more; it never loops on a
   * failing save, and afterwards the retry back-off goes on.
   */
  flushPendingSave(): Promise<void> {
    return this.#save.flushPendingSave();
  }

  // ---- the breach check ----

  get breachedEntryIds(): ReadonlySet<string> {
    return this.#breach.breachedIds;
  }
  /** After a check: entries whose password could not be looked up; asked again by the next check. */
  get breachUncheckedEntryIds(): ReadonlySet<string> {
    return this.#breach.uncheckedIds;
  }
  get breachCheckInProgress(): boolean {
    return this.#breach.inProgress;
  }
  get breachCheckCompleted(): boolean {
    return this.#breach.completed;
  }
  get breachCheckFailed(): boolean {
    return this.#breach.failed;
  }
  get breachProgressDone(): number {
    return this.#breach.done;
  }
  get breachProgressTotal(): number {
    return this.#breach.total;
  }
  recomputeBreachedIds(): void {
    this.#breach.recompute();
  }
  runBreachCheck(): Promise<void> {
    return this.#breach.run();
  }
  resetBreachCheck(): Promise<void> {
    return this.#breach.recheck();
  }

  setCheckBreachesEnabled(on: boolean): void {
    this.mayChange();
    if (this.#breach.inProgress || this.settings.checkBreaches === on) return;
    this.change(() => this.setSettings({ ...this.settings, checkBreaches: on }));
    this.scheduleSave();
    if (on) void this.runBreachCheck();
    else this.#breach.reset();
  }

  // ---- Drive ----
  // The flags are raised by native events and the sync.

  get remoteChanged(): boolean {
    return this.#sync.remoteChanged;
  }
  set remoteChanged(v: boolean) {
    this.#sync.remoteChanged = v;
  }
  get remoteHasLocalConflict(): boolean {
    return this.#sync.remoteHasLocalConflict;
  }
  set remoteHasLocalConflict(v: boolean) {
    this.#sync.remoteHasLocalConflict = v;
  }
  get remoteVanished(): boolean {
    return this.#sync.remoteVanished;
  }
  set remoteVanished(v: boolean) {
    this.#sync.remoteVanished = v;
  }
  get firstConnectConflict(): boolean {
    return this.#sync.firstConnectConflict;
  }
  set firstConnectConflict(v: boolean) {
    this.#sync.firstConnectConflict = v;
  }
  get connectionLost(): boolean {
    return this.#sync.connectionLost;
  }
  set connectionLost(v: boolean) {
    this.#sync.connectionLost = v;
  }
  clearFirstConnectConflict(): void {
    this.firstConnectConflict = false;
  }
  dismissConnectionLost(): void {
    this.connectionLost = false;
  }
  dismissRemoteVanished(): void {
    this.remoteVanished = false;
  }

  dismissRemoteChange(): Promise<void> {
    return this.#sync.dismissRemoteChange();
  }
  recreateRemoteVault(): Promise<void> {
    return this.#sync.recreateRemoteVault();
  }
  stopSyncing(): Promise<void> {
    return this.#sync.stopSyncing();
  }
  get pendingMerge(): PendingMerge | null {
    return this.#sync.pendingMerge;
  }
  setPendingMerge(merge: PendingMerge): void {
    this.#sync.setPendingMerge(merge);
  }
  clearPendingMerge(): void {
    this.#sync.clearPendingMerge();
  }
  reloadFromCloud(): Promise<'reloaded' | 'must-reauthenticate'> {
    return this.#sync.reloadFromCloud();
  }
  commitMerge(request: MergeRequest): Promise<CommitMergeOutcome> {
    return this.#sync.commitMerge(request);
  }
  syncNow(): Promise<SyncNowOutcome> {
    return this.#sync.syncNow();
  }
  takeDriveVault(password: string): Promise<boolean> {
    return this.#sync.takeDriveVault(password);
  }

  protected syncSettled(): Promise<void> {
    return this.#sync.settled();
  }

  /** Applies a change to the contents now, and again over pulled contents if the sync on unlock pulls. */
  protected change(apply: Replay): void {
    apply();
    this.#sync.journal?.push(apply);
  }
}
