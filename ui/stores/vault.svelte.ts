// The page's single owner of the decrypted vault. Every change is written by a
// debounced save of the whole payload, then offered to Drive; at most one save
// and one upload are in flight at any time.
//
// A failed save never looks like success: the changes stay marked unsaved, a
// translated message is exposed, the save is retried with a back-off (and on
// the next change), and lock refuses to forget them without consent.

import { checkPasswordsBreached } from '../lib/breach';
import { biometricDisable, biometricEnroll, biometricUnlockVault, isBiometricEnrolled } from '../lib/biometric';
import { translate, translateBackendError } from '../lib/i18n';
import { invoke, listen } from '../lib/ipc';
import {
  pruneEntryCategories,
  pruneNoteCategories,
  randomCategoryColor,
  hostnameOf,
  type Category,
  type Entry,
  type Note,
} from '../lib/records';
import { isNotBuiltYet } from '../lib/unbuilt';
import { biometricPreference } from './biometric';
import { faviconStore as sharedFavicons, type FaviconStore } from './favicons';
import { themeStore, type ThemeChoice } from './theme';

export interface VaultSettings {
  clearClipboard: boolean;
  autoLock: boolean;
  theme: ThemeChoice;
  checkBreaches: boolean;
  fetchFavicons: boolean;
  warnUpdates: boolean;
  categories: Category[];
  /** Keys this version does not know survive every save. */
  [key: string]: unknown;
}

export interface VaultPayload {
  entries: Entry[];
  notes?: Note[];
  settings: VaultSettings;
  masterPasswordChangedAt: number | null;
}

export interface UnlockResponse {
  payload: VaultPayload;
  kdfUpgraded: boolean;
}

export interface PendingMerge {
  remotePayload: VaultPayload;
  origin: 'drift' | 'first-connect';
  /** The Drive vault's master password, for "first-connect" only. */
  drivePassword?: string;
}

export type NewEntry = Omit<Entry, 'id' | 'used'> & Partial<Pick<Entry, 'id' | 'used'>>;
export type NewNote = { title?: string; text?: string; cat?: string | null };

export const saveDebounceMs = 250;
/** Retry delays after consecutive failed saves: 1 s, 2 s, 4 s … at most 30 s. */
export const saveRetryBaseMs = 1000;
export const saveRetryMaxMs = 30_000;

export function defaultSettings(): VaultSettings {
  return {
    clearClipboard: false,
    autoLock: true,
    theme: 'system',
    checkBreaches: true,
    fetchFavicons: false,
    warnUpdates: true,
    categories: [],
  };
}

export function newId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (typeof c?.randomUUID === 'function') return c.randomUUID();
  return `id-${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
}

export function defaultCategories(): Category[] {
  return [
    { id: newId(), label: translate('categories.default.personal'), color: randomCategoryColor() },
    { id: newId(), label: translate('categories.default.professional'), color: randomCategoryColor() },
  ];
}

export function newVaultPayload(): VaultPayload {
  return {
    entries: [],
    notes: [],
    settings: { ...defaultSettings(), categories: defaultCategories() },
    masterPasswordChangedAt: null,
  };
}

export function isReauthError(error: unknown): boolean {
  return (
    typeof error === 'string' &&
    (error === 'error.gdrive.authRevoked' ||
      error === 'error.gdrive.notConnectedReauth' ||
      error.startsWith('error.gdrive.tokenRefreshFailedReauth'))
  );
}

/** `lock` refused: the last changes could not be saved. Its message is translated. */
export class UnsavedChangesError extends Error {
  constructor() {
    super(translate('vaultSave.lockBlocked'));
    this.name = 'UnsavedChangesError';
  }
}

type Level = 'error' | 'warn';

// Services whose native command is not built yet stay silent.
function report(level: Level, line: string, error: unknown): void {
  if (!isNotBuiltYet(error)) console[level](line, error);
}

export interface VaultStoreEnv {
  favicons?: FaviconStore;
  /** Subscribe to native events; false for a store built in isolation. */
  subscribe?: boolean;
}

export class VaultStore {
  readonly entries = $state<Entry[]>([]);
  readonly notes = $state<Note[]>([]);
  readonly settings = $state<VaultSettings>(defaultSettings());
  #masterPasswordChangedAt = $state<number | null>(null);
  #unlocked = $state(false);

  // Save pipeline.
  #timer: ReturnType<typeof setTimeout> | null = null;
  #savePending = $state(false);
  #saveInFlight: Promise<void> | null = null;
  #saving = $state(false);
  #lastSaveError = $state<string | null>(null);
  #saveFailures = $state(0);
  #uploadInFlight: Promise<void> | null = null;
  #uploadAgain = false;
  #uploads = $state(0);
  #lastUploadError = $state<string | null>(null);

  // Sync flags.
  remoteChanged = $state(false);
  remoteHasLocalConflict = $state(false);
  remoteVanished = $state(false);
  firstConnectConflict = $state(false);
  connectionLost = $state(false);

  #pendingMerge = $state<PendingMerge | null>(null);

  // Breached-password state.
  #breachCounts = new Map<string, number>();
  #breachedEntryIds = $state<ReadonlySet<string>>(new Set());
  #breachInProgress = $state(false);
  #breachCompleted = $state(false);
  #breachFailed = $state(false);
  #breachDone = $state(0);
  #breachTotal = $state(0);

  #favicons: FaviconStore;

  constructor(env: VaultStoreEnv = {}) {
    this.#favicons = env.favicons ?? sharedFavicons;
    if (env.subscribe !== false) this.#subscribe();
  }

  get masterPasswordChangedAt(): number | null {
    return this.#masterPasswordChangedAt;
  }
  get unlocked(): boolean {
    return this.#unlocked;
  }
  get saveInFlight(): boolean {
    return this.#saving;
  }
  get uploadInFlight(): boolean {
    return this.#uploads > 0;
  }
  get lastSaveError(): string | null {
    return this.#lastSaveError;
  }
  get lastUploadError(): string | null {
    return this.#lastUploadError;
  }
  /** A change is waiting in the save delay. */
  get savePending(): boolean {
    return this.#savePending;
  }
  /** The last save failed, so changes in memory are not on disk. */
  get saveFailed(): boolean {
    return this.#saveFailures > 0;
  }
  /** Changes exist that the vault file does not hold yet. */
  get hasUnsavedChanges(): boolean {
    return this.#savePending || this.#saving || this.#saveFailures > 0;
  }
  /** The translated notice every screen shows while saves are failing, else null. */
  get saveFailureMessage(): string | null {
    return this.#saveFailures > 0 ? translate('vaultSave.failed') : null;
  }

  get breachedEntryIds(): ReadonlySet<string> {
    return this.#breachedEntryIds;
  }
  get breachCheckInProgress(): boolean {
    return this.#breachInProgress;
  }
  get breachCheckCompleted(): boolean {
    return this.#breachCompleted;
  }
  get breachCheckFailed(): boolean {
    return this.#breachFailed;
  }
  get breachProgressDone(): number {
    return this.#breachDone;
  }
  get breachProgressTotal(): number {
    return this.#breachTotal;
  }

  clearUploadError(): void {
    this.#lastUploadError = null;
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

  // ---- events ----

  #subscribe(): void {
    const on = <T>(event: string, handler: (payload: T) => void) => {
      // Without a native bridge (a plain browser) there is nothing to hear.
      listen<T>(event, (e) => handler(e.payload)).catch(() => {});
    };
    const clearAll = () => {
      this.remoteVanished = false;
      this.remoteChanged = false;
      this.remoteHasLocalConflict = false;
      this.firstConnectConflict = false;
      this.connectionLost = false;
      this.#lastUploadError = null;
    };
    on<{ done?: number; total?: number } | null>('breach:progress', (p) => {
      this.#breachDone = Number(p?.done ?? 0);
      this.#breachTotal = Number(p?.total ?? 0);
    });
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

  // ---- contents ----

  #entryHosts(): Set<string> {
    const hosts = new Set<string>();
    for (const e of this.entries) {
      const h = hostnameOf(e.url);
      if (h !== null) hosts.add(h);
    }
    return hosts;
  }

  #entryUrls(): string[] {
    return this.entries.map((e) => e.url).filter((u): u is string => typeof u === 'string' && u !== '');
  }

  #overwriteSettings(from: Record<string, unknown> | undefined): void {
    const target = this.settings as Record<string, unknown>;
    for (const key of Object.keys(target)) delete target[key];
    Object.assign(target, defaultSettings(), from ?? {});
    if (!Array.isArray(target.categories)) target.categories = [];
  }

  #loadPayload(payload: Partial<VaultPayload> | null | undefined): void {
    const p = payload ?? {};
    this.entries.splice(0, this.entries.length, ...(Array.isArray(p.entries) ? p.entries : []));
    this.notes.splice(0, this.notes.length, ...(Array.isArray(p.notes) ? p.notes : []));
    const stored = p.settings;
    this.#overwriteSettings(stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : undefined);
    pruneEntryCategories(this.entries, this.settings.categories);
    pruneNoteCategories(this.notes, this.settings.categories);
    this.#masterPasswordChangedAt = typeof p.masterPasswordChangedAt === 'number' ? p.masterPasswordChangedAt : null;
    this.#breachedEntryIds = new Set();
    this.#breachCompleted = false;
    this.#breachFailed = false;
    themeStore.adoptFromVault(this.settings.theme);
    const favicons = this.#favicons;
    const fetch = this.settings.fetchFavicons === true;
    const urls = this.#entryUrls();
    const hosts = this.#entryHosts();
    void favicons.load().then(() => {
      if (fetch) favicons.fetchMissing(urls).catch(() => {});
      favicons.retain(hosts);
    });
  }

  #resetPayload(): void {
    this.entries.splice(0, this.entries.length);
    this.notes.splice(0, this.notes.length);
    this.#overwriteSettings(undefined);
    this.#masterPasswordChangedAt = null;
    this.#resetBreachState();
  }

  #snapshot(): VaultPayload {
    const entries = $state.snapshot(this.entries) as Entry[];
    return {
      // The two lists are required; an entry without them fails the save.
      entries: entries.map((e) => ({
        ...e,
        securityQuestions: e.securityQuestions.map((q) => ({ ...q })),
        customFields: e.customFields.map((f) => ({ ...f })),
      })),
      notes: $state.snapshot(this.notes) as Note[],
      settings: $state.snapshot(this.settings) as VaultSettings,
      masterPasswordChangedAt: this.#masterPasswordChangedAt,
    };
  }

  // ---- save pipeline ----

  #clearTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #startTimer(ms: number): void {
    this.#clearTimer();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.saveNow();
    }, ms);
  }

  #forgetSaveState(): void {
    this.#clearTimer();
    this.#savePending = false;
    this.#saveFailures = 0;
    this.#lastSaveError = null;
  }

  scheduleSave(): void {
    if (!this.#unlocked) return;
    this.#savePending = true;
    this.#startTimer(saveDebounceMs);
  }

  async saveNow(): Promise<void> {
    while (this.#saveInFlight) await this.#saveInFlight;
    this.#savePending = false;
    if (!this.#unlocked) return;
    let finish!: () => void;
    this.#saveInFlight = new Promise<void>((r) => (finish = r));
    this.#saving = true;
    try {
      await invoke('vault_save', { data: this.#snapshot() });
      this.#favicons.retain(this.#entryHosts());
      this.#lastSaveError = null;
      this.#saveFailures = 0;
      this.requestUpload();
    } catch (e) {
      console.error('vault_save failed', e);
      this.#lastSaveError = translateBackendError(e);
      this.#saveFailures += 1;
      // A change made meanwhile has its own timer; otherwise retry on a back-off.
      if (this.#timer === null && this.#unlocked) {
        this.#startTimer(Math.min(saveRetryMaxMs, saveRetryBaseMs * 2 ** (this.#saveFailures - 1)));
      }
    } finally {
      this.#saving = false;
      this.#saveInFlight = null;
      finish();
    }
  }

  requestUpload(): void {
    if (this.#uploadInFlight) {
      this.#uploadAgain = true;
      return;
    }
    this.#uploadAgain = false;
    this.#uploads += 1;
    let finish!: () => void;
    this.#uploadInFlight = new Promise<void>((r) => (finish = r));
    invoke('gdrive_upload_vault')
      .then(
        () => {
          this.#lastUploadError = null;
        },
        (e: unknown) => {
          // Sync not built yet reads like "not connected": nothing to report.
          if (isNotBuiltYet(e)) return;
          console.warn('gdrive upload:', e);
          this.#lastUploadError = translateBackendError(e);
          if (isReauthError(e)) this.connectionLost = true;
        },
      )
      .finally(() => {
        this.#uploads -= 1;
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
      this.#clearTimer();
      if (this.#saveInFlight) {
        await this.#saveInFlight;
      } else if (this.#savePending || (this.#saveFailures > 0 && !retried && this.#unlocked)) {
        retried = true;
        await this.saveNow();
      } else {
        break;
      }
    }
    if (this.#saveFailures > 0 && this.#unlocked && this.#timer === null) {
      this.#startTimer(Math.min(saveRetryMaxMs, saveRetryBaseMs * 2 ** (this.#saveFailures - 1)));
    }
  }

  // ---- flows ----

  async initialize(password: string): Promise<void> {
    const payload = newVaultPayload();
    payload.masterPasswordChangedAt = Date.now();
    const stored = await invoke<VaultPayload>('vault_create', { password, data: payload });
    this.#loadPayload(stored);
    this.#unlocked = true;
    try {
      await biometricDisable();
    } catch (e) {
      report('error', 'biometric clear on vault create failed', e);
    }
    biometricPreference.clear();
    invoke('gdrive_upload_vault').catch((e: unknown) => report('warn', 'gdrive upload after create:', e));
  }

  async unlock(password: string): Promise<void> {
    const reply = await invoke<UnlockResponse>('vault_unlock', { password });
    this.#loadPayload(reply?.payload);
    this.#unlocked = true;
    if (reply?.kdfUpgraded === true && (await isBiometricEnrolled())) {
      try {
        await biometricEnroll();
      } catch (e) {
        report('error', 'biometric re-enroll after KDF upgrade failed', e);
      }
    }
    void this.runBreachCheck();
    void this.#syncOnUnlock();
  }

  async unlockWithBiometric(): Promise<void> {
    const payload = await biometricUnlockVault<VaultPayload>();
    this.#loadPayload(payload);
    this.#unlocked = true;
    void this.runBreachCheck();
    void this.#syncOnUnlock();
  }

  async changePassword(current: string, next: string): Promise<void> {
    await this.flushPendingSave();
    const old = this.#masterPasswordChangedAt;
    this.#masterPasswordChangedAt = Date.now();
    try {
      await invoke('vault_change_password', { current, next, data: this.#snapshot() });
    } catch (e) {
      this.#masterPasswordChangedAt = old;
      throw e;
    }
    // The re-encrypted file holds the whole payload, so earlier failed saves are now written.
    if (!this.#savePending && this.#saveFailures > 0) this.#forgetSaveState();
    if (await isBiometricEnrolled()) {
      try {
        await biometricEnroll();
      } catch (e) {
        report('error', 'biometric re-enroll after password change failed', e);
      }
    }
  }

  /**
   * Saves, locks and forgets the contents. When the changes cannot be saved
   * even after one more try it rejects with UnsavedChangesError and stays
   * unlocked, unless the caller passes `discardUnsaved` to accept the loss.
   */
  async lock(options: { discardUnsaved?: boolean } = {}): Promise<void> {
    await this.flushPendingSave();
    if (this.#unlocked && this.#saveFailures > 0 && options.discardUnsaved !== true) {
      throw new UnsavedChangesError();
    }
    this.#forgetSaveState();
    try {
      await invoke('vault_lock');
    } catch (e) {
      report('error', 'vault_lock failed', e);
    }
    this.#unlocked = false;
    this.#resetPayload();
    this.#forgetSaveState();
    this.#lastUploadError = null;
    this.#favicons.reset();
  }

  async deleteVault(): Promise<void> {
    this.#forgetSaveState();
    try {
      await biometricDisable();
    } catch (e) {
      report('error', 'biometric_disable during vault delete failed', e);
    }
    biometricPreference.clear();
    await invoke('vault_delete');
    this.#unlocked = false;
    this.#resetPayload();
    this.#forgetSaveState();
    await this.#favicons.destroy();
  }

  /** Takes contents the native side has already stored (a Drive pull, an adopted file). */
  adoptExternalPayload(payload: VaultPayload): void {
    this.#forgetSaveState();
    this.#loadPayload(payload);
    this.#unlocked = true;
    this.remoteChanged = false;
    this.remoteHasLocalConflict = false;
    this.remoteVanished = false;
    this.#lastUploadError = null;
    this.connectionLost = false;
    void this.runBreachCheck();
  }

  async dismissRemoteChange(): Promise<void> {
    try {
      await invoke('gdrive_acknowledge_remote_change');
    } catch (e) {
      report('warn', 'acknowledge_remote_change failed:', e);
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

  /** Replaces every entry and saves at once; a failed save puts the old ones back. */
  replaceAllEntries(entries: Entry[]): Promise<void> {
    return this.#replaceAll(entries, null);
  }

  replaceAllEntriesAndNotes(entries: Entry[], notes: Note[]): Promise<void> {
    return this.#replaceAll(entries, notes);
  }

  async #replaceAll(entries: Entry[], notes: Note[] | null): Promise<void> {
    if (!this.#unlocked) return;
    const wasSaved = this.#saveFailures === 0 && !this.#saving && !this.#savePending;
    this.#clearTimer();
    this.#savePending = false;
    const oldEntries = $state.snapshot(this.entries) as Entry[];
    const oldNotes = $state.snapshot(this.notes) as Note[];
    this.entries.splice(0, this.entries.length, ...entries);
    if (notes !== null) {
      this.notes.splice(0, this.notes.length, ...notes);
      pruneNoteCategories(this.notes, this.settings.categories);
    }
    await this.saveNow();
    if (this.#lastSaveError !== null) {
      const message = this.#lastSaveError;
      this.entries.splice(0, this.entries.length, ...oldEntries);
      if (notes !== null) this.notes.splice(0, this.notes.length, ...oldNotes);
      // Memory now matches the file again, unless older changes were unsaved too.
      if (wasSaved) this.#forgetSaveState();
      throw new Error(message);
    }
    this.#favicons.retain(this.#entryHosts());
    if (this.settings.fetchFavicons === true) {
      const urls = entries.map((e) => e.url).filter((u) => typeof u === 'string' && u !== '');
      void this.#favicons.load().then(() => this.#favicons.fetchMissing(urls)).catch(() => {});
    }
    this.recomputeBreachedIds();
    void this.runBreachCheck();
  }

  /** Replaces the contents with the Drive vault; a failed reload locks the vault. */
  async reloadFromCloud(): Promise<'reloaded' | 'must-reauthenticate'> {
    if (!this.#unlocked) return 'must-reauthenticate';
    this.#clearTimer();
    this.#savePending = false;
    try {
      const payload = await invoke<VaultPayload>('gdrive_reload_vault');
      this.#forgetSaveState();
      this.#loadPayload(payload);
      this.remoteChanged = false;
      this.remoteHasLocalConflict = false;
      this.#lastUploadError = null;
      this.connectionLost = false;
      void this.runBreachCheck();
      return 'reloaded';
    } catch (e) {
      report('warn', 'gdrive_reload failed, locking vault:', e);
      try {
        // The user chose the Drive copy over this device's: local changes may go.
        await this.lock({ discardUnsaved: true });
      } catch (lockError) {
        console.warn('lock after failed reload:', lockError);
      }
      this.remoteChanged = false;
      this.remoteHasLocalConflict = false;
      return 'must-reauthenticate';
    }
  }

  /** Writes the merge wizard's result for the pending merge. */
  async commitMerge(entries: Entry[], notes: Note[]): Promise<void> {
    const merge = this.#pendingMerge;
    if (!this.#unlocked || merge === null) return;
    if (merge.origin === 'first-connect') {
      if (!merge.drivePassword) throw new Error('missing Drive password for first-connect merge');
      const remote = merge.remotePayload;
      const mergedPayload = {
        entries,
        notes,
        settings: remote.settings,
        masterPasswordChangedAt: typeof remote.masterPasswordChangedAt === 'number' ? remote.masterPasswordChangedAt : null,
      };
      const stored = await invoke<VaultPayload>('gdrive_commit_merge_first_connect', {
        password: merge.drivePassword,
        mergedPayload,
      });
      this.#forgetSaveState();
      this.#loadPayload(stored);
      this.#unlocked = true;
      if (await isBiometricEnrolled()) {
        try {
          await biometricEnroll();
        } catch (e) {
          report('error', 'biometric re-enroll after first-connect merge failed', e);
        }
      }
      this.#lastUploadError = null;
    } else {
      await this.dismissRemoteChange();
      await this.replaceAllEntriesAndNotes(entries, notes);
    }
    this.#pendingMerge = null;
    void this.refreshFavicons();
  }

  async #syncOnUnlock(): Promise<void> {
    try {
      const outcome = await invoke<{ kind?: string; payload?: VaultPayload } | null>('gdrive_manual_sync');
      if (outcome?.kind === 'pulled' && outcome.payload) this.adoptExternalPayload(outcome.payload);
    } catch (e) {
      if (e !== 'error.gdrive.notConnected') report('warn', 'sync on unlock failed:', e);
      if (isReauthError(e)) this.connectionLost = true;
    }
  }

  // ---- breached passwords ----

  recomputeBreachedIds(): void {
    const ids = new Set<string>();
    for (const e of this.entries) {
      if (e.password && (this.#breachCounts.get(e.password) ?? 0) > 0) ids.add(e.id);
    }
    this.#breachedEntryIds = ids;
  }

  #resetBreachState(): void {
    this.#breachCounts.clear();
    this.#breachedEntryIds = new Set();
    this.#breachInProgress = false;
    this.#breachCompleted = false;
    this.#breachFailed = false;
    this.#breachDone = 0;
    this.#breachTotal = 0;
  }

  async runBreachCheck(): Promise<void> {
    if (!this.#unlocked || this.settings.checkBreaches !== true || this.#breachInProgress) return;
    const passwords = [
      ...new Set(this.entries.map((e) => e.password).filter((p) => typeof p === 'string' && p !== '' && !this.#breachCounts.has(p))),
    ];
    if (passwords.length === 0) {
      this.#breachCompleted = true;
      this.#breachFailed = false;
      this.recomputeBreachedIds();
      return;
    }
    this.#breachInProgress = true;
    this.#breachFailed = false;
    this.#breachDone = 0;
    this.#breachTotal = passwords.length;
    try {
      const counts = await checkPasswordsBreached(passwords);
      passwords.forEach((p, i) => this.#breachCounts.set(p, Number(counts?.[i] ?? 0) || 0));
      this.#breachCompleted = true;
      this.recomputeBreachedIds();
    } catch (e) {
      report('warn', 'breach check failed:', e);
      this.#breachFailed = true;
    } finally {
      this.#breachInProgress = false;
      this.#breachDone = 0;
      this.#breachTotal = 0;
    }
  }

  async resetBreachCheck(): Promise<void> {
    if (this.#breachInProgress) return;
    this.#breachCounts.clear();
    this.#breachedEntryIds = new Set();
    this.#breachCompleted = false;
    this.#breachFailed = false;
    await this.runBreachCheck();
  }

  setCheckBreachesEnabled(on: boolean): void {
    if (this.#breachInProgress || this.settings.checkBreaches === on) return;
    this.settings.checkBreaches = on;
    this.scheduleSave();
    if (on) void this.runBreachCheck();
    else this.#resetBreachState();
  }

  setFetchFaviconsEnabled(on: boolean): void {
    if (this.settings.fetchFavicons === on) return;
    this.settings.fetchFavicons = on;
    this.scheduleSave();
    if (on) {
      const urls = this.#entryUrls();
      void this.#favicons.load().then(() => this.#favicons.fetchMissing(urls)).catch(() => {});
    } else {
      void this.#favicons.destroy();
    }
  }

  async refreshFavicons(): Promise<void> {
    await this.#favicons.load();
    this.#favicons.retain(this.#entryHosts());
    if (this.settings.fetchFavicons === true) {
      await this.#favicons.fetchMissing(this.#entryUrls()).catch(() => {});
    }
  }

  // ---- records ----

  find(id: string): Entry | undefined {
    return this.entries.find((e) => e.id === id);
  }

  findNote(id: string): Note | undefined {
    return this.notes.find((n) => n.id === id);
  }

  create(entry: NewEntry): string {
    const id = newId();
    this.entries.push({ ...entry, id, used: Date.now() } as Entry);
    this.scheduleSave();
    this.recomputeBreachedIds();
    void this.runBreachCheck();
    return id;
  }

  update(id: string, patch: Partial<Entry>): void {
    const i = this.entries.findIndex((e) => e.id === id);
    if (i < 0) return;
    this.entries[i] = { ...this.entries[i], ...patch, used: Date.now() };
    this.scheduleSave();
    this.recomputeBreachedIds();
    if (Object.hasOwn(patch, 'password') && patch.password !== undefined) void this.runBreachCheck();
  }

  remove(id: string): void {
    const i = this.entries.findIndex((e) => e.id === id);
    if (i < 0) return;
    this.entries.splice(i, 1);
    this.scheduleSave();
    this.recomputeBreachedIds();
  }

  toggleFav(id: string): void {
    const i = this.entries.findIndex((e) => e.id === id);
    if (i < 0) return;
    const old = this.entries[i];
    this.entries[i] = { ...old, fav: !old.fav, used: Date.now() };
    this.scheduleSave();
  }

  createNote(fields: NewNote): string | null {
    const title = (fields.title ?? '').trim();
    if (title === '') return null;
    const now = Date.now();
    const id = newId();
    this.notes.push({ id, title, text: fields.text ?? '', cat: fields.cat ?? null, created: now, used: now });
    this.scheduleSave();
    return id;
  }

  updateNote(id: string, patch: Partial<Note>): void {
    const i = this.notes.findIndex((n) => n.id === id);
    if (i < 0) return;
    const old = this.notes[i];
    const title = patch.title !== undefined ? patch.title.trim() : old.title;
    if (title === '') return;
    this.notes[i] = { ...old, ...patch, title, used: Date.now() };
    this.scheduleSave();
  }

  removeNote(id: string): void {
    const i = this.notes.findIndex((n) => n.id === id);
    if (i < 0) return;
    this.notes.splice(i, 1);
    this.scheduleSave();
  }

  setSetting(key: string, value: unknown): void {
    (this.settings as Record<string, unknown>)[key] = value;
    this.scheduleSave();
  }

  createCategory(label: string, color?: string): string {
    const id = newId();
    this.settings.categories = [...this.settings.categories, { id, label, color: color ?? randomCategoryColor() }];
    this.scheduleSave();
    return id;
  }

  updateCategory(id: string, changes: { label?: string; color?: string }): void {
    const list = this.settings.categories;
    const i = list.findIndex((c) => c.id === id);
    if (i < 0) return;
    const old = list[i];
    const label = changes.label ?? old.label;
    const color = changes.color ?? old.color;
    if (label === old.label && color === old.color) return;
    this.settings.categories = list.map((c, j) => (j === i ? { id, label, color } : c));
    this.scheduleSave();
  }

  deleteCategory(id: string): void {
    const list = this.settings.categories;
    if (!list.some((c) => c.id === id)) return;
    this.settings.categories = list.filter((c) => c.id !== id);
    this.entries.forEach((e, i) => {
      if (e.cat === id) this.entries[i] = { ...e, cat: null };
    });
    this.notes.forEach((n, i) => {
      if (n.cat === id) this.notes[i] = { ...n, cat: null };
    });
    this.scheduleSave();
  }
}

export function createSettingsFacade(store: VaultStore) {
  return {
    get clearClipboard() {
      return store.settings.clearClipboard;
    },
    set clearClipboard(v: boolean) {
      store.setSetting('clearClipboard', v);
    },
    get autoLock() {
      return store.settings.autoLock;
    },
    set autoLock(v: boolean) {
      store.setSetting('autoLock', v);
    },
    get warnUpdates() {
      return store.settings.warnUpdates;
    },
    set warnUpdates(v: boolean) {
      store.setSetting('warnUpdates', v);
    },
    get checkBreaches() {
      return store.settings.checkBreaches;
    },
    set checkBreaches(v: boolean) {
      store.setCheckBreachesEnabled(v);
    },
    get fetchFavicons() {
      return store.settings.fetchFavicons;
    },
    set fetchFavicons(v: boolean) {
      store.setFetchFaviconsEnabled(v);
    },
    get theme(): ThemeChoice {
      return themeStore.choice;
    },
    set theme(v: ThemeChoice) {
      themeStore.setChoice(v);
      if (store.unlocked) store.setSetting('theme', v);
    },
    get bio() {
      return biometricPreference.intended;
    },
    set bio(v: boolean) {
      biometricPreference.setIntended(v);
    },
  };
}

export type SettingsFacade = ReturnType<typeof createSettingsFacade>;

export const vaultStore = new VaultStore();
export const settingsFacade = createSettingsFacade(vaultStore);

/**
 * Called by the native side before the window closes: writes any change still
 * inside the save delay. Resolves to true when nothing is left unsaved.
 */
export async function flushBeforeClose(store: VaultStore = vaultStore): Promise<boolean> {
  await store.flushPendingSave();
  return !store.hasUnsavedChanges;
}

declare global {
  interface Window {
    __KELVO_FLUSH__?: () => Promise<boolean>;
    /** The stores, for end-to-end tests only: set only while WebDriver drives the page. */
    __KELVO_STORES__?: Readonly<{ vaultStore: VaultStore }>;
  }
}

if (typeof window !== 'undefined') {
  window.__KELVO_FLUSH__ = () => flushBeforeClose();
  // WebKit reports automation only when driven, and release builds refuse to be driven.
  if (navigator.webdriver === true) window.__KELVO_STORES__ = Object.freeze({ vaultStore });
}
