// Drive sync for the vault store: the flags the native side raises (remote
// changes, a vanished Drive vault, a conflict on first connection, a lost
// connection), Sync now and the sync on unlock, reload, take, and the pending
// merge with its commit. While a sync waits for its answer, saves wait too and
// every change is noted, so it can be applied again over pulled contents.

import { backendErrorText, translateBackendError } from '../lib/i18n/translate';
import { readableDrivePayload } from '../lib/model/merge/drivePayload';
import { driftMerge, firstConnectMerge, planMerge, sameDrivePayload, staleDecisions, type MergePlan } from '../lib/model/merge/mergeCommit';
import type { CommitMergeOutcome, MergeRequest } from '../lib/model/merge/mergeRequest';
import type { ItemKey } from '../lib/model/merge/vaultDiff';
import type { Entry, Note } from '../lib/model/records';
import { loadable, owned, type Replay } from '../lib/model/storedLists';
import { newId, type MergedImport, type StoredEntry, type StoredNote, type StoredSettings, type VaultPayload } from '../lib/model/vault';
import { isBiometricEnrolled, biometricEnroll } from '../lib/platform/biometric';
import { invoke } from '../lib/platform/ipc';
import type { SavePipeline } from './saving.svelte';
import { contentsRefused, isReauthError, VaultClosingError } from './vaultErrors';

/** What `syncNow` answers: the manual sync's kind, or "locked" (nothing done, or the answer dropped). */
export type SyncNowOutcome = 'uploaded' | 'pulled' | 'conflict' | 'vanished' | 'firstConnectConflict' | 'locked';

export interface PendingMerge {
  remotePayload: VaultPayload;
  origin: 'drift' | 'first-connect';
  /** The Drive vault's master password, for "first-connect" only. */
  drivePassword?: string;
}

// A first-connection merge written on this device that Drive did not take.
const mergeNotUploaded = 'error.gdrive.mergeNotUploaded';

/** The vault's own side, as the sync calls it. */
export interface SyncedVault {
  readonly unlocked: boolean;
  readonly entries: readonly StoredEntry[];
  readonly notes: readonly StoredNote[];
  readonly settings: StoredSettings;
  readonly hasUnsavedChanges: boolean;
  readonly saveFailed: boolean;
  lock(options?: { discardUnsaved?: boolean }): Promise<void>;
  runBreachCheck(): Promise<void>;
  refreshFavicons(): Promise<void>;
  flushPendingSave(): Promise<void>;
  saveNow(): Promise<void>;
  adoptExternalPayload(payload: VaultPayload): void;
}

/** The session steps only the vault store takes, handed to its sync. */
export interface SessionSteps {
  readonly session: number;
  readonly closing: boolean;
  lateAnswer(session: number): boolean;
  open(payload: unknown, replays?: readonly Replay[]): { refused: Promise<void> } | null;
  openOrRefuse(payload: unknown, replays?: readonly Replay[]): Promise<void>;
  adopt(payload: VaultPayload, replays: readonly Replay[]): void;
  replaceAll(build: () => MergedImport | null): Promise<void>;
}

type Listen = <T>(event: string, handler: (payload: T) => void) => void;

export class DriveSync {
  remoteChanged = $state(false);
  remoteHasLocalConflict = $state(false);
  remoteVanished = $state(false);
  firstConnectConflict = $state(false);
  connectionLost = $state(false);

  #pendingMerge = $state.raw<PendingMerge | null>(null);

  // While the sync on unlock runs: saves wait for its answer, and every change
  // is noted so that it can be applied again over pulled contents.
  gate: Promise<void> | null = null;
  journal: Replay[] | null = null;

  readonly #vault: SyncedVault;
  readonly #steps: SessionSteps;
  readonly #save: SavePipeline;

  constructor(vault: SyncedVault, steps: SessionSteps, save: SavePipeline) {
    this.#vault = vault;
    this.#steps = steps;
    this.#save = save;
  }

  /** The native side's Drive events. */
  hear(on: Listen): void {
    const clearAll = () => {
      this.remoteVanished = false;
      this.remoteChanged = false;
      this.remoteHasLocalConflict = false;
      this.firstConnectConflict = false;
      this.connectionLost = false;
      this.#save.uploadError = null;
    };
    on<{ hasLocalChanges?: boolean } | null>('gdrive:remote-changed', (p) => {
      this.remoteChanged = true;
      this.remoteHasLocalConflict = p?.hasLocalChanges === true;
    });
    on('gdrive:remote-vanished', () => (this.remoteVanished = true));
    on('gdrive:conflict-on-connect', () => (this.firstConnectConflict = true));
    on('gdrive:auth-revoked', () => (this.connectionLost = true));
    on('gdrive:auth-complete', () => (this.connectionLost = false));
    on('gdrive:uploaded', clearAll);
    on('gdrive:disconnected', clearAll);
  }

  async dismissRemoteChange(): Promise<void> {
    try {
      await invoke('gdrive_acknowledge_remote_change');
    } catch (e) {
      console.warn('acknowledge_remote_change failed:', e);
    }
    this.remoteChanged = false;
    this.remoteHasLocalConflict = false;
  }

  async recreateRemoteVault(): Promise<void> {
    await invoke('gdrive_recreate_remote_vault');
    this.remoteVanished = false;
  }

  async stopSyncing(): Promise<void> {
    await invoke('gdrive_disconnect');
    this.remoteVanished = false;
  }

  get pendingMerge(): PendingMerge | null {
    return this.#pendingMerge;
  }
  setPendingMerge(merge: PendingMerge): void {
    this.#pendingMerge = merge;
  }
  clearPendingMerge(): void {
    this.#pendingMerge = null;
  }

  /** Replaces the contents with the Drive vault; a failed reload locks the vault. */
  async reloadFromCloud(): Promise<'reloaded' | 'must-reauthenticate'> {
    if (!this.#vault.unlocked || this.#steps.closing) return 'must-reauthenticate';
    this.#save.clearTimer();
    this.#save.pending = false;
    const session = this.#steps.session;
    try {
      const payload = await invoke<VaultPayload>('gdrive_reload_vault');
      if (this.#steps.lateAnswer(session)) return 'must-reauthenticate';
      // Unusable contents fail like the reload itself: the vault is locked.
      if (loadable(payload) === null) throw contentsRefused;
      this.#steps.open(payload);
      this.remoteChanged = false;
      this.remoteHasLocalConflict = false;
      this.#save.uploadError = null;
      this.connectionLost = false;
      void this.#vault.runBreachCheck();
      return 'reloaded';
    } catch (e) {
      console.warn('gdrive_reload failed, locking vault:', e);
      // Another session is open by now: it is not this reload's to lock.
      if (session !== this.#steps.session && this.#vault.unlocked) return 'must-reauthenticate';
      try {
        // The user chose the Drive copy over this device's: local changes may go.
        await this.#vault.lock({ discardUnsaved: true });
      } catch (lockError) {
        console.warn('lock after failed reload:', lockError);
      }
      this.remoteChanged = false;
      this.remoteHasLocalConflict = false;
      return 'must-reauthenticate';
    }
  }

  /**
   * Commits the pending merge with the wizard's decisions. Drive is previewed
   * once more first: when its copy is not the one the user saw, or a record the
   * user decided on changed here, nothing is written and the pending merge takes
   * the fresh copy ("stale"). The merged lists are built from this device's
   * lists as they are when they are written, so an edit made while the wizard
   * was open is merged, never overwritten. A lock while it runs drops every
   * later answer ("locked"); a save already sent by then stays written.
   * Rejects with a command's or the save's error text; the pending merge stays, but for
   * "error.gdrive.mergeNotUploaded": the merge is then open here and only Drive lacks it.
   */
  async commitMerge(request: MergeRequest): Promise<CommitMergeOutcome> {
    const merge = this.#pendingMerge;
    if (!this.#vault.unlocked || this.#steps.closing || merge === null) return { kind: 'locked' };
    const firstConnect = merge.origin === 'first-connect';
    if (firstConnect && !merge.drivePassword) throw new Error('missing Drive password for first-connect merge');
    const session = this.#steps.session;
    const ended = () => session !== this.#steps.session || !this.#vault.unlocked || this.#steps.closing || this.#pendingMerge !== merge;
    const answer = firstConnect
      ? await invoke<unknown>('gdrive_preview_drive_vault', { password: merge.drivePassword })
      : await invoke<unknown>('gdrive_preview_remote_vault');
    if (ended()) return { kind: 'locked' };
    const drive = readableDrivePayload(answer);
    if (drive === null) throw contentsRefused;
    const mode = firstConnect ? 'name' : 'id';
    const plan = () => planMerge({ entries: this.#vault.entries, notes: this.#vault.notes }, drive, mode, request, newId);
    const stale = (keys: { entries: ItemKey[]; notes: ItemKey[] }): CommitMergeOutcome => {
      this.#pendingMerge = { ...merge, remotePayload: drive };
      return { kind: 'stale', entries: keys.entries, notes: keys.notes };
    };
    const changed = staleDecisions({ entries: this.#vault.entries, notes: this.#vault.notes }, drive, mode, request);
    if (changed !== null || !sameDrivePayload(merge.remotePayload, drive)) return stale(changed ?? { entries: [], notes: [] });
    return firstConnect ? this.#commitFirstConnect(merge, drive, plan, stale, ended) : this.#commitDrift(drive, plan, stale, ended);
  }

  async #commitFirstConnect(
    merge: PendingMerge,
    drive: VaultPayload,
    plan: () => MergePlan,
    stale: (keys: { entries: ItemKey[]; notes: ItemKey[] }) => CommitMergeOutcome,
    ended: () => boolean,
  ): Promise<CommitMergeOutcome> {
    // The commit rewrites the vault file: a save still on its way must land first.
    while (this.gate !== null || this.#save.inFlight !== null) {
      await this.settled();
      while (this.#save.inFlight) await this.#save.inFlight;
    }
    if (ended()) return { kind: 'locked' };
    const session = this.#steps.session;
    const merged = plan();
    if (merged.kind === 'stale') return stale(merged);
    // Plain copies: what the native side answers is loaded as it comes.
    const lists = firstConnectMerge(drive, this.#vault.settings.categories, merged);
    const mergedPayload = owned({
      entries: lists.entries as Entry[],
      notes: lists.notes as Note[],
      settings: lists.settings,
      masterPasswordChangedAt: drive.masterPasswordChangedAt,
    });
    // Changes made while the commit runs are noted and applied again over what
    // it answers; saves wait for the answer, as during the sync on unlock.
    const journal: Replay[] = [];
    let answered!: () => void;
    const gate = new Promise<void>((r) => (answered = r));
    this.journal = journal;
    this.gate = gate;
    let stored: unknown;
    let notUploaded: unknown = null;
    try {
      try {
        stored = await invoke<VaultPayload>('gdrive_commit_merge_first_connect', {
          password: merge.drivePassword,
          mergedPayload,
        });
      } catch (e) {
        // Written here and open under Drive's password, refused by Drive: the
        // contents sent are the vault now, and the next sync uploads them.
        if (e !== mergeNotUploaded) throw e;
        notUploaded = e;
        stored = mergedPayload;
      }
      if (this.#steps.lateAnswer(session)) return { kind: 'locked' };
      this.journal = null;
      await this.#steps.openOrRefuse(stored, journal);
    } finally {
      if (this.journal === journal) this.journal = null;
      if (this.gate === gate) this.gate = null;
      answered();
    }
    if (journal.length > 0) {
      this.#save.pending = true;
      void this.#vault.saveNow();
    }
    const opened = this.#steps.session;
    this.#pendingMerge = null;
    if (await isBiometricEnrolled()) {
      try {
        await biometricEnroll();
      } catch (e) {
        console.error('biometric re-enroll after first-connect merge failed', e);
      }
    }
    if (opened !== this.#steps.session || !this.#vault.unlocked) return { kind: 'locked' };
    this.#save.uploadError = notUploaded === null ? null : { raw: backendErrorText(notUploaded), text: translateBackendError(notUploaded) };
    void this.#vault.refreshFavicons();
    if (notUploaded !== null) throw notUploaded;
    return { kind: 'committed' };
  }

  async #commitDrift(
    drive: VaultPayload,
    plan: () => MergePlan,
    stale: (keys: { entries: ItemKey[]; notes: ItemKey[] }) => CommitMergeOutcome,
    ended: () => boolean,
  ): Promise<CommitMergeOutcome> {
    const [changed, conflict] = [this.remoteChanged, this.remoteHasLocalConflict];
    await this.dismissRemoteChange();
    let outcome = { kind: 'locked' } as CommitMergeOutcome;
    try {
      if (ended()) return outcome;
      // Built after the replacement's own waits, with none before the lists change.
      await this.#steps.replaceAll(() => {
        if (ended()) return null;
        const merged = plan();
        if (merged.kind === 'stale') {
          outcome = stale(merged);
          return null;
        }
        outcome = { kind: 'committed' };
        // This device's categories, then Drive's others, before the notes' are checked against them.
        return driftMerge(this.#vault.settings.categories, drive, merged);
      });
      if (outcome.kind === 'committed' && ended()) outcome = { kind: 'locked' };
    } catch (e) {
      outcome = { kind: 'locked' };
      if (!(e instanceof VaultClosingError)) throw e;
    } finally {
      // Not merged: Drive still holds changes this device lacks, so uploads stay held.
      if (outcome.kind !== 'committed') {
        this.remoteChanged ||= changed;
        this.remoteHasLocalConflict ||= conflict;
      }
    }
    if (outcome.kind !== 'committed') return outcome;
    this.#pendingMerge = null;
    void this.#vault.refreshFavicons();
    return outcome;
  }

  /**
   * Sync now (the sync screen and the title-bar indicator). A change still in
   * the save delay is written first, so the comparison sees it; then it runs
   * like the sync on unlock: saves wait for the answer, and changes made
   * meanwhile are applied again over pulled contents. Answers the kind of the
   * native answer ("uploaded", "pulled", "conflict", "vanished",
   * "firstConnectConflict"), or "locked" when the vault is locked or was locked
   * before the answer came (which is then dropped). Rejects with the command's
   * error text unchanged; nothing is logged here.
   */
  async syncNow(): Promise<SyncNowOutcome> {
    if (!this.#vault.unlocked || this.#steps.closing) return 'locked';
    const session = this.#steps.session;
    await this.settled();
    await this.#vault.flushPendingSave();
    // One Drive write at a time: the save's own upload goes first.
    while (this.#save.uploadInFlight) await this.#save.uploadInFlight;
    if (session !== this.#steps.session || !this.#vault.unlocked || this.#steps.closing) return 'locked';
    // A failing save leaves changes the file lacks; a pull must not drop them.
    return this.#syncWithDrive(this.#vault.saveFailed, true);
  }

  /**
   * Takes the Drive vault in place of this device's (`gdrive_take_drive_vault`,
   * which opens it natively under the Drive vault's password) and adopts it.
   * Answers false when the vault was locked before the answer came: the answer
   * is dropped and the vault stays locked. Rejects with the command's error.
   */
  async takeDriveVault(password: string): Promise<boolean> {
    const session = this.#steps.session;
    const payload = await invoke<VaultPayload>('gdrive_take_drive_vault', { password });
    if (this.#steps.lateAnswer(session)) return false;
    this.#vault.adoptExternalPayload(payload);
    return true;
  }

  onUnlock(restored = false): Promise<unknown> {
    return this.#syncWithDrive(restored, false);
  }

  /**
   * The user can edit while this runs, and a pulled answer replaces the vault
   * file and the contents. So saves wait for the answer, and the changes made
   * meanwhile are applied again over pulled contents and saved with them.
   * `held`: memory holds changes the vault file lacks (kept over a lock, or a
   * failing save); a pull then waits for the merge instead of replacing them.
   * `manual`: a failure reaches the caller instead of the console.
   */
  async #syncWithDrive(held: boolean, manual: boolean): Promise<SyncNowOutcome> {
    const session = this.#steps.session;
    const journal: Replay[] = [];
    let answered!: () => void;
    const gate = new Promise<void>((r) => (answered = r));
    this.journal = journal;
    this.gate = gate;
    try {
      const outcome = await invoke<{ kind?: string; payload?: VaultPayload } | null>('gdrive_manual_sync');
      // Locked (or locking) meanwhile: the pulled copy is on disk and opens with the next unlock.
      if (session !== this.#steps.session || this.#steps.closing || !this.#vault.unlocked) {
        if (outcome?.kind === 'pulled') this.#steps.lateAnswer(session);
        return 'locked';
      }
      if (outcome?.kind === 'pulled' && held && this.#vault.hasUnsavedChanges && loadable(outcome.payload) !== null) {
        // This device's changes and the other device's both stand: the
        // contents stay as they are and the pulled copy waits for the merge.
        this.journal = null;
        this.setPendingMerge({ remotePayload: outcome.payload as VaultPayload, origin: 'drift' });
        this.remoteChanged = true;
        this.remoteHasLocalConflict = true;
        return 'conflict';
      }
      if (outcome?.kind === 'pulled') {
        this.journal = null;
        this.#steps.adopt(outcome.payload as VaultPayload, journal);
        if (journal.length > 0) {
          // Sent once the gate opens, or by a save that was already waiting for it.
          this.#save.pending = true;
          void this.#vault.saveNow();
        }
        return 'pulled';
      }
      const kind = outcome?.kind;
      return kind === 'conflict' || kind === 'vanished' || kind === 'firstConnectConflict' ? kind : 'uploaded';
    } catch (e) {
      if (isReauthError(e)) this.connectionLost = true;
      if (manual) throw e;
      if (e !== 'error.gdrive.notConnected') console.warn('sync on unlock failed:', e);
      return 'uploaded';
    } finally {
      if (this.journal === journal) this.journal = null;
      if (this.gate === gate) this.gate = null;
      answered();
    }
  }

  /** Resolves once no sync on unlock is waiting for its answer. */
  async settled(): Promise<void> {
    while (this.gate !== null) await this.gate;
  }
}
