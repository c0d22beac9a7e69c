// The page's single owner of the decrypted vault. Every change is written by a
// debounced save of the whole payload, then offered to Drive; at most one save
// and one upload are in flight at any time.
//
// A failed save never looks like success: the changes stay marked unsaved, a
// translated message is exposed, the save is retried with a back-off (and on
// the next change), and lock refuses to forget them without consent.
//
// Screens get read-only views: every list, record and settings object is
// replaced, never changed, so a change can only come through an operation
// (which schedules its save). Development and test builds freeze them too, so
// a write in place fails loudly there; release builds skip the freezing cost.

import { checkPasswordsBreached } from '../lib/platform/breach';
import { clearClipboardNow, configureClipboard } from '../lib/platform/clipboard';
import { biometricDisable, biometricEnroll, biometricUnlockVault, isBiometricEnrolled } from '../lib/platform/biometric';
import { backendErrorText, translate, translateBackendError } from '../lib/i18n/translate';
import { saveFailureText } from '../lib/i18n/saveFailure';
import { invoke, listen } from '../lib/platform/ipc';
import {
  driftMerge,
  firstConnectMerge,
  planMerge,
  sameDrivePayload,
  staleDecisions,
  type MergePlan,
} from '../lib/model/merge/mergeCommit';
import { readableDrivePayload } from '../lib/model/merge/drivePayload';
import { noteLock } from '../lib/platform/lockEpoch';
import type { CommitMergeOutcome, MergeRequest } from '../lib/model/merge/mergeRequest';
import type { ItemKey } from '../lib/model/merge/vaultDiff';
import {
  randomCategoryColor,
  hostnameOf,
  type Category,
  type Entry,
  type Note,
} from '../lib/model/records';
import {
  type VaultSettings,
  type VaultPayload,
  type DeepReadonly,
  type StoredEntry,
  type StoredNote,
  type ImportedInto,
  type MergedImport,
  type StoredSettings,
  type NewEntry,
  type NewNote,
  defaultSettings,
  newId,
  newVaultPayload,
} from '../lib/model/vault';
import { biometricPreference } from './biometric.svelte';
import { faviconStore as sharedFavicons, type FaviconStore } from './favicons.svelte';
import { keepLoginError, takeLoginError } from './loginNotice';
import { themeStore } from './theme.svelte';
import { type ThemeChoice } from '../lib/model/theme';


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

/** What `syncNow` answers: the manual sync's kind, or "locked" (nothing done, or the answer dropped). */
export type SyncNowOutcome = 'uploaded' | 'pulled' | 'conflict' | 'vanished' | 'firstConnectConflict' | 'locked';

export interface PendingMerge {
  remotePayload: VaultPayload;
  origin: 'drift' | 'first-connect';
  /** The Drive vault's master password, for "first-connect" only. */
  drivePassword?: string;
}


export const saveDebounceMs = 250;
/** Retry delays after consecutive failed saves: 1 s, 2 s, 4 s … at most 30 s. */
export const saveRetryBaseMs = 1000;
export const saveRetryMaxMs = 30_000;


// A first-connection merge written on this device that Drive did not take.
const mergeNotUploaded = 'error.gdrive.mergeNotUploaded';

export function isReauthError(error: unknown): boolean {
  return (
    typeof error === 'string' &&
    (error === 'error.gdrive.authRevoked' ||
      error === 'error.gdrive.notConnectedReauth' ||
      error.startsWith('error.gdrive.tokenRefreshFailedReauth'))
  );
}

/** The failure of a load whose contents have no entry list; the vault is locked again. */
export const contentsRefused = 'error.vault.corrupted';

/** A change refused because the vault is being locked or deleted. Its message is translated. */
export class VaultClosingError extends Error {
  constructor() {
    super(translate('vaultSave.closing'));
    this.name = 'VaultClosingError';
  }
}

/** `lock` refused: the last changes could not be saved. Its message is translated. */
export class UnsavedChangesError extends Error {
  constructor() {
    super(translate('vaultSave.lockBlocked'));
    this.name = 'UnsavedChangesError';
  }
}

/** A count the breach service answered, or null when it is not one (the prefix failed). */
function breachCount(value: unknown): number | null {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : null;
}

/** A change to the contents, applied again when other contents are loaded under it. */
type Replay = () => void;

const freezing = import.meta.env.DEV;

function deepFreeze(value: unknown): void {
  if (value === null || typeof value !== 'object' || Object.isFrozen(value)) return;
  Object.freeze(value);
  for (const v of Object.values(value)) deepFreeze(v);
}

/** The value itself, frozen through and through in development and test builds. */
function sealed<T>(value: T): DeepReadonly<T> {
  if (freezing) deepFreeze(value);
  return value as DeepReadonly<T>;
}

/** JSON-like data a caller built (maybe a screen's reactive state), as a plain copy the store owns. */
function owned<T>(value: T): T {
  return plainCopy(value) as T;
}

function plainCopy(value: unknown): unknown {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map(plainCopy);
  const toJSON = (value as { toJSON?: unknown }).toJSON;
  if (typeof toJSON === 'function') return plainCopy(toJSON.call(value));
  const copy: Record<string, unknown> = {};
  for (const key of Object.keys(value)) copy[key] = plainCopy((value as Record<string, unknown>)[key]);
  return copy;
}

/** The list with every `cat` naming no category set to null; untouched records stay the same objects. */
function withKnownCats<T extends { readonly cat?: string | null }>(list: readonly T[], categories: readonly { readonly id: string }[]): T[] {
  const ids = new Set(categories.map((c) => c.id));
  return list.map((item) => (item.cat !== null && item.cat !== undefined && !ids.has(item.cat) ? { ...item, cat: null } : item));
}

/**
 * The list with every record whose id repeats an earlier one given a fresh id,
 * so no record shadows another; the others stay the same objects. Linear.
 */
function withUniqueIds<T extends { readonly id: string }>(list: readonly T[]): T[] {
  const seen = new Set<string>();
  let repeats = false;
  for (const item of list) {
    if (seen.has(item.id)) repeats = true;
    else seen.add(item.id);
  }
  if (!repeats) return list as T[];
  const taken = new Set<string>();
  return list.map((item) => {
    if (!taken.has(item.id)) {
      taken.add(item.id);
      return item;
    }
    let id = newId();
    while (seen.has(id) || taken.has(id)) id = newId();
    taken.add(id);
    return { ...item, id };
  });
}

/** The record with that id patched, or `itself` appended when the list lacks it. */
function patched<T extends { readonly id: string }>(list: readonly T[], id: string, patch: Partial<T>, itself: T): T[] {
  const i = list.findIndex((x) => x.id === id);
  return i < 0 ? [...list, itself] : replacedAt(list, i, { ...list[i], ...patch });
}

function without<T extends { readonly id: string }>(list: readonly T[], id: string): T[] {
  const i = list.findIndex((x) => x.id === id);
  return i < 0 ? (list as T[]) : removedAt(list, i);
}

function replacedAt<T>(list: readonly T[], i: number, item: T): T[] {
  const copy = list.slice();
  copy[i] = item;
  return copy;
}

function removedAt<T>(list: readonly T[], i: number): T[] {
  return [...list.slice(0, i), ...list.slice(i + 1)];
}

/** Contents fit to load, or null: without a list of entries, a later save would write an empty vault over the real one. */
function loadable(payload: unknown): Partial<VaultPayload> | null {
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) return null;
  return Array.isArray((payload as { entries?: unknown }).entries) ? (payload as Partial<VaultPayload>) : null;
}

export interface VaultStoreEnv {
  favicons?: FaviconStore;
  /** Subscribe to native events; false for a store built in isolation. */
  subscribe?: boolean;
}

export class VaultStore {
  #entries = $state.raw<readonly StoredEntry[]>(sealed([]));
  #notes = $state.raw<readonly StoredNote[]>(sealed([]));
  #settings = $state.raw<StoredSettings>(sealed(defaultSettings()));
  #masterPasswordChangedAt = $state<number | null>(null);
  #unlocked = $state(false);
  // Set from just before `vault_lock` or `vault_delete` is sent until the
  // store is locked (or the delete failed): changes are refused meanwhile.
  #closing = false;
  // Counts opened and ended sessions, so an answer that arrives after its
  // session ended (a save, the sync on unlock) changes nothing.
  #session = 0;

  // While the sync on unlock runs: saves wait for its answer, and every change
  // is noted so that it can be applied again over pulled contents.
  #syncGate: Promise<void> | null = null;
  #journal: Replay[] | null = null;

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
  // The native text too: a refusal for the file's size is announced on its own.
  #lastUploadError = $state<{ raw: string | null; text: string } | null>(null);

  // Sync flags.
  remoteChanged = $state(false);
  remoteHasLocalConflict = $state(false);
  remoteVanished = $state(false);
  firstConnectConflict = $state(false);
  connectionLost = $state(false);

  #pendingMerge = $state.raw<PendingMerge | null>(null);

  // Changes kept over a lock came back with the last unlock; the notice says so.
  #unsavedRestored = $state(false);

  // Breached-password state.
  #breachCounts = new Map<string, number>();
  // Bumped when the breach state is reset, so a check answering after it changes nothing.
  #breachEpoch = 0;
  #breachedEntryIds = $state<ReadonlySet<string>>(new Set());
  // Entries whose password the last check could not look up (no count came back).
  #breachUncheckedIds = $state<ReadonlySet<string>>(new Set());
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

  get entries(): readonly StoredEntry[] {
    return this.#entries;
  }
  get notes(): readonly StoredNote[] {
    return this.#notes;
  }
  get settings(): StoredSettings {
    return this.#settings;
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
    return this.#lastUploadError?.text ?? null;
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
  /** The translated notice that changes kept over the last lock are back, else null. */
  get unsavedRestoredMessage(): string | null {
    return this.#unsavedRestored ? translate('vaultSave.restored') : null;
  }
  dismissUnsavedRestored(): void {
    this.#unsavedRestored = false;
  }
  /** The translated notice every screen shows while saves are failing, else null. */
  get saveFailureMessage(): string | null {
    return this.#saveFailures > 0 ? translate('vaultSave.failed') : null;
  }
  /** Saved on this device but too large for Drive: the translated notice while sync refuses it, else null. */
  get driveSizeMessage(): string | null {
    return this.#lastUploadError?.raw === 'error.gdrive.vaultTooLarge' ? translate('error.gdrive.vaultTooLarge') : null;
  }

  get breachedEntryIds(): ReadonlySet<string> {
    return this.#breachedEntryIds;
  }
  /** After a check: entries whose password could not be looked up; asked again by the next check. */
  get breachUncheckedEntryIds(): ReadonlySet<string> {
    return this.#breachUncheckedIds;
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

  #setEntries(list: readonly StoredEntry[]): void {
    this.#entries = sealed(list as Entry[]);
  }

  #setNotes(list: readonly StoredNote[]): void {
    this.#notes = sealed(list as Note[]);
  }

  #setSettings(settings: StoredSettings): void {
    this.#settings = sealed(settings as VaultSettings);
  }

  /** The stored settings laid over the defaults; unknown keys survive. */
  #overwriteSettings(from: Record<string, unknown> | undefined): void {
    const settings = { ...defaultSettings(), ...(from ?? {}) } as VaultSettings;
    if (!Array.isArray(settings.categories)) settings.categories = [];
    this.#setSettings(settings);
  }

  /** `replays` are changes made meanwhile, applied over the loaded contents before anything reads them. */
  #loadPayload(p: Partial<VaultPayload>, replays: readonly Replay[] = []): void {
    const stored = p.settings;
    this.#overwriteSettings(stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : undefined);
    this.#setEntries(withUniqueIds(withKnownCats(p.entries ?? [], this.#settings.categories)));
    this.#setNotes(withUniqueIds(withKnownCats(Array.isArray(p.notes) ? p.notes : [], this.#settings.categories)));
    if (replays.length > 0) {
      for (const replay of replays) replay();
      // A replayed record may name a category the loaded contents lack.
      this.#setEntries(withKnownCats(this.#entries, this.#settings.categories));
      this.#setNotes(withKnownCats(this.#notes, this.#settings.categories));
    }
    this.#masterPasswordChangedAt = typeof p.masterPasswordChangedAt === 'number' ? p.masterPasswordChangedAt : null;
    this.#breachedEntryIds = new Set();
    this.#breachUncheckedIds = new Set();
    this.#breachCompleted = false;
    this.#breachFailed = false;
    themeStore.adoptFromVault(this.#settings.theme);
    const favicons = this.#favicons;
    const fetch = this.#settings.fetchFavicons === true;
    const urls = this.#entryUrls();
    const hosts = this.#entryHosts();
    if (fetch) favicons.loadAndFetch(urls).catch(() => {});
    void favicons.load().then(() => favicons.retain(hosts));
  }

  /**
   * Starts a session on contents the native side answered. Contents without a
   * list of entries are refused: the native session is locked (the promise
   * says when) and the caller gets `contentsRefused`.
   */
  #open(payload: unknown, replays: readonly Replay[] = []): { refused: Promise<void> } | null {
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
    this.#forgetSaveState();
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
    this.#pendingMerge = null;
    this.#resetPayload();
    this.#forgetSaveState();
    this.#lastUploadError = null;
    this.#favicons.reset();
  }

  /**
   * True when the session that sent a Drive command has ended (or is ending)
   * by the time its answer comes. Such an answer may have re-opened the native
   * key state (a take, a commit, a reload, a pull), so the vault is locked
   * there again; here it is simply dropped.
   */
  #lateAnswer(session: number): boolean {
    if (session === this.#session && this.#unlocked && !this.#closing) return false;
    if (!this.#unlocked || this.#closing) {
      invoke('vault_lock').catch((e: unknown) => console.error('vault_lock failed', e));
    }
    return true;
  }

  #resetPayload(): void {
    this.#setEntries([]);
    this.#setNotes([]);
    this.#overwriteSettings(undefined);
    this.#masterPasswordChangedAt = null;
    this.#resetBreachState();
  }

  // The records are never changed in place, so the save sends them as they
  // are: serialising is the only copy, and it happens when the command is sent.
  #snapshot(): VaultPayload {
    for (const e of this.#entries) {
      // The two lists are required; an entry without them fails the save.
      if (!Array.isArray(e.securityQuestions) || !Array.isArray(e.customFields)) {
        throw new TypeError(`entry ${String(e.id)} lacks its securityQuestions or customFields list`);
      }
    }
    return {
      entries: this.#entries as Entry[],
      notes: this.#notes as Note[],
      settings: this.#settings as VaultSettings,
      masterPasswordChangedAt: this.#masterPasswordChangedAt,
    };
  }

  /** Throws while the vault is being locked or deleted, before anything changes. */
  #mayChange(): void {
    if (this.#closing) throw new VaultClosingError();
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

  /** After consecutive failures, the next try waits 1 s, 2 s, 4 s … (unless a change comes first). */
  #retryLater(): void {
    if (this.#saveFailures === 0 || !this.#unlocked || this.#closing || this.#timer !== null) return;
    this.#startTimer(Math.min(saveRetryMaxMs, saveRetryBaseMs * 2 ** (this.#saveFailures - 1)));
  }

  scheduleSave(): void {
    if (!this.#unlocked || this.#closing) return;
    this.#savePending = true;
    this.#startTimer(saveDebounceMs);
  }

  async saveNow(): Promise<void> {
    let held = false;
    while (this.#syncGate !== null) {
      held = true;
      await this.#syncGate;
    }
    // Several saves may have waited for the sync; the first one sends what all were for.
    if (held && !this.#savePending && this.#saveFailures === 0) {
      while (this.#saveInFlight) await this.#saveInFlight;
      return;
    }
    while (this.#saveInFlight) await this.#saveInFlight;
    // This save sends everything so far: a save still waiting in its delay would repeat it.
    this.#clearTimer();
    this.#savePending = false;
    if (!this.#unlocked || this.#closing) return;
    const session = this.#session;
    let finish!: () => void;
    this.#saveInFlight = new Promise<void>((r) => (finish = r));
    this.#saving = true;
    try {
      await invoke('vault_save', { data: this.#snapshot() });
      // The session this save belongs to has ended: nothing to report.
      if (session !== this.#session) return;
      this.#favicons.retain(this.#entryHosts());
      this.#lastSaveError = null;
      this.#saveFailures = 0;
      this.requestUpload();
    } catch (e) {
      console.error('vault_save failed', e);
      if (session !== this.#session) return;
      this.#lastSaveError = saveFailureText(e);
      this.#saveFailures += 1;
      // A change made meanwhile has its own timer; otherwise retry on a back-off.
      this.#retryLater();
    } finally {
      this.#saving = false;
      this.#saveInFlight = null;
      finish();
    }
  }

  requestUpload(): void {
    // Drive holds changes this device lacks, and this device has its own:
    // an upload now would replace the other device's before the merge.
    if (this.remoteChanged && this.remoteHasLocalConflict) return;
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
          console.warn('gdrive upload:', e);
          this.#lastUploadError = { raw: backendErrorText(e), text: translateBackendError(e) };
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
    this.#retryLater();
  }

  // ---- flows ----

  async initialize(password: string): Promise<void> {
    const payload = newVaultPayload();
    payload.masterPasswordChangedAt = Date.now();
    const stored = await invoke<VaultPayload>('vault_create', { password, data: payload });
    await this.#openOrRefuse(stored);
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
    await this.#openOrRefuse(reply?.payload);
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
    void this.#syncOnUnlock(restored);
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
    this.#overwriteSettings(stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : undefined);
    this.#setEntries(withUniqueIds(withKnownCats(contents.entries ?? [], this.#settings.categories)));
    this.#setNotes(withUniqueIds(withKnownCats(Array.isArray(contents.notes) ? contents.notes : [], this.#settings.categories)));
    if (typeof contents.masterPasswordChangedAt === 'number') this.#masterPasswordChangedAt = contents.masterPasswordChangedAt;
    themeStore.adoptFromVault(this.#settings.theme);
    this.recomputeBreachedIds();
    this.#unsavedRestored = true;
    this.scheduleSave();
    return true;
  }

  async unlockWithBiometric(): Promise<void> {
    const payload = await biometricUnlockVault<VaultPayload>();
    await this.#openOrRefuse(payload);
    void this.runBreachCheck();
    void this.#syncOnUnlock();
  }

  /** Opens the session on the contents, or locks again and rejects with `contentsRefused`. */
  async #openOrRefuse(payload: unknown, replays: readonly Replay[] = []): Promise<void> {
    const refusal = this.#open(payload, replays);
    if (refusal === null) return;
    await refusal.refused;
    throw contentsRefused;
  }

  async changePassword(current: string, next: string): Promise<void> {
    // It rewrites the file like a save, so it waits for the sync on unlock like one.
    await this.#syncSettled();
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
    while (this.#savePending || this.#saveInFlight !== null);
    const unsaved = this.#unlocked && this.#saveFailures > 0;
    if (unsaved && options.keepUnsaved !== true && options.discardUnsaved !== true) {
      throw new UnsavedChangesError();
    }
    let kept: VaultPayload | null = null;
    if (unsaved && options.keepUnsaved === true) {
      try {
        kept = this.#snapshot();
      } catch (e) {
        // Such contents never save either; the lock still goes ahead.
        console.error('lock: the unsaved changes cannot be kept', e);
      }
    }
    this.#closing = true;
    this.#forgetSaveState();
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
    const hadPending = this.#savePending;
    this.#closing = true;
    this.#clearTimer();
    this.#savePending = false;
    this.#lastSaveError = null;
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
      this.#retryLater();
      throw e;
    }
    this.#endSession();
    await this.#favicons.destroy();
  }

  /**
   * Takes contents the native side has already stored (a Drive pull, an
   * adopted file). Contents without a list of entries are refused: the vault
   * is locked (`vault_lock` is sent) and `contentsRefused` is thrown.
   */
  adoptExternalPayload(payload: VaultPayload): void {
    this.#adopt(payload, []);
  }

  #adopt(payload: VaultPayload, replays: readonly Replay[]): void {
    this.#mayChange();
    if (this.#open(payload, replays) !== null) throw contentsRefused;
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

  /** Replaces every entry and saves at once; a failed save puts the old ones back. */
  replaceAllEntries(entries: readonly DeepReadonly<Entry>[]): Promise<void> {
    return this.#replaceAll(() => ({ entries, notes: null, categories: null }));
  }

  replaceAllEntriesAndNotes(entries: readonly DeepReadonly<Entry>[], notes: readonly DeepReadonly<Note>[]): Promise<void> {
    return this.#replaceAll(() => ({ entries, notes, categories: null }));
  }

  /**
   * Writes a merged import with one save: the categories (when given), the
   * entries and the notes (when given). A failed save puts all three back.
   * `plan` builds the merge from the vault as it is once the sync on unlock
   * has settled, so what that sync pulls is merged too, not overwritten.
   */
  importMerged(plan: (vault: ImportedInto) => MergedImport): Promise<void> {
    return this.#replaceAll(() =>
      plan({ entries: this.#entries, notes: this.#notes, categories: this.#settings.categories }),
    );
  }

  /** `build` answering null writes nothing. */
  async #replaceAll(build: () => MergedImport | null): Promise<void> {
    if (!this.#unlocked) return;
    this.#mayChange();
    // After the sync on unlock: what it pulls must not land over the replacement.
    await this.#syncSettled();
    if (!this.#unlocked) return;
    this.#mayChange();
    const built = build();
    if (built === null) return;
    const { entries, notes, categories } = built;
    const wasSaved = this.#saveFailures === 0 && !this.#saving && !this.#savePending;
    this.#clearTimer();
    this.#savePending = false;
    const oldEntries = this.#entries;
    const oldNotes = this.#notes;
    const oldCategories = this.#settings.categories;
    // Categories first: the notes below keep only categories that exist.
    if (categories !== null) this.#setSettings({ ...this.#settings, categories: owned(categories as Category[]) });
    // The lists may be a screen's reactive state: the store keeps its own copy.
    this.#setEntries(withUniqueIds(owned(entries as Entry[])));
    if (notes !== null) this.#setNotes(withUniqueIds(withKnownCats(owned(notes as Note[]), this.#settings.categories)));
    await this.saveNow();
    if (this.#lastSaveError !== null) {
      const message = this.#lastSaveError;
      this.#setEntries(oldEntries);
      if (notes !== null) this.#setNotes(oldNotes);
      if (categories !== null) this.#setSettings({ ...this.#settings, categories: oldCategories });
      // Memory now matches the file again, unless older changes were unsaved too.
      if (wasSaved) this.#forgetSaveState();
      throw new Error(message);
    }
    this.#favicons.retain(this.#entryHosts());
    if (this.#settings.fetchFavicons === true) {
      const urls = entries.map((e) => e.url).filter((u) => typeof u === 'string' && u !== '');
      void this.#favicons.loadAndFetch(urls).catch(() => {});
    }
    this.recomputeBreachedIds();
    void this.runBreachCheck();
  }

  /** Replaces the contents with the Drive vault; a failed reload locks the vault. */
  async reloadFromCloud(): Promise<'reloaded' | 'must-reauthenticate'> {
    if (!this.#unlocked || this.#closing) return 'must-reauthenticate';
    this.#clearTimer();
    this.#savePending = false;
    const session = this.#session;
    try {
      const payload = await invoke<VaultPayload>('gdrive_reload_vault');
      if (this.#lateAnswer(session)) return 'must-reauthenticate';
      // Unusable contents fail like the reload itself: the vault is locked.
      if (loadable(payload) === null) throw contentsRefused;
      this.#open(payload);
      this.remoteChanged = false;
      this.remoteHasLocalConflict = false;
      this.#lastUploadError = null;
      this.connectionLost = false;
      void this.runBreachCheck();
      return 'reloaded';
    } catch (e) {
      console.warn('gdrive_reload failed, locking vault:', e);
      // Another session is open by now: it is not this reload's to lock.
      if (session !== this.#session && this.#unlocked) return 'must-reauthenticate';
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
    if (!this.#unlocked || this.#closing || merge === null) return { kind: 'locked' };
    const firstConnect = merge.origin === 'first-connect';
    if (firstConnect && !merge.drivePassword) throw new Error('missing Drive password for first-connect merge');
    const session = this.#session;
    const ended = () => session !== this.#session || !this.#unlocked || this.#closing || this.#pendingMerge !== merge;
    const answer = firstConnect
      ? await invoke<unknown>('gdrive_preview_drive_vault', { password: merge.drivePassword })
      : await invoke<unknown>('gdrive_preview_remote_vault');
    if (ended()) return { kind: 'locked' };
    const drive = readableDrivePayload(answer);
    if (drive === null) throw contentsRefused;
    const mode = firstConnect ? 'name' : 'id';
    const plan = () => planMerge({ entries: this.#entries, notes: this.#notes }, drive, mode, request, newId);
    const stale = (keys: { entries: ItemKey[]; notes: ItemKey[] }): CommitMergeOutcome => {
      this.#pendingMerge = { ...merge, remotePayload: drive };
      return { kind: 'stale', entries: keys.entries, notes: keys.notes };
    };
    const changed = staleDecisions({ entries: this.#entries, notes: this.#notes }, drive, mode, request);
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
    while (this.#syncGate !== null || this.#saveInFlight !== null) {
      await this.#syncSettled();
      while (this.#saveInFlight) await this.#saveInFlight;
    }
    if (ended()) return { kind: 'locked' };
    const session = this.#session;
    const merged = plan();
    if (merged.kind === 'stale') return stale(merged);
    // Plain copies: what the native side answers is loaded as it comes.
    const lists = firstConnectMerge(drive, this.#settings.categories, merged);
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
    this.#journal = journal;
    this.#syncGate = gate;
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
      if (this.#lateAnswer(session)) return { kind: 'locked' };
      this.#journal = null;
      await this.#openOrRefuse(stored, journal);
    } finally {
      if (this.#journal === journal) this.#journal = null;
      if (this.#syncGate === gate) this.#syncGate = null;
      answered();
    }
    if (journal.length > 0) {
      this.#savePending = true;
      void this.saveNow();
    }
    const opened = this.#session;
    this.#pendingMerge = null;
    if (await isBiometricEnrolled()) {
      try {
        await biometricEnroll();
      } catch (e) {
        console.error('biometric re-enroll after first-connect merge failed', e);
      }
    }
    if (opened !== this.#session || !this.#unlocked) return { kind: 'locked' };
    this.#lastUploadError =
      notUploaded === null ? null : { raw: backendErrorText(notUploaded), text: translateBackendError(notUploaded) };
    void this.refreshFavicons();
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
      await this.#replaceAll(() => {
        if (ended()) return null;
        const merged = plan();
        if (merged.kind === 'stale') {
          outcome = stale(merged);
          return null;
        }
        outcome = { kind: 'committed' };
        // This device's categories, then Drive's others, before the notes' are checked against them.
        return driftMerge(this.#settings.categories, drive, merged);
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
    void this.refreshFavicons();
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
    if (!this.#unlocked || this.#closing) return 'locked';
    const session = this.#session;
    await this.#syncSettled();
    await this.flushPendingSave();
    // One Drive write at a time: the save's own upload goes first.
    while (this.#uploadInFlight) await this.#uploadInFlight;
    if (session !== this.#session || !this.#unlocked || this.#closing) return 'locked';
    // A failing save leaves changes the file lacks; a pull must not drop them.
    return this.#syncWithDrive(this.saveFailed, true);
  }

  /**
   * Takes the Drive vault in place of this device's (`gdrive_take_drive_vault`,
   * which opens it natively under the Drive vault's password) and adopts it.
   * Answers false when the vault was locked before the answer came: the answer
   * is dropped and the vault stays locked. Rejects with the command's error.
   */
  async takeDriveVault(password: string): Promise<boolean> {
    const session = this.#session;
    const payload = await invoke<VaultPayload>('gdrive_take_drive_vault', { password });
    if (this.#lateAnswer(session)) return false;
    this.adoptExternalPayload(payload);
    return true;
  }

  #syncOnUnlock(restored = false): Promise<unknown> {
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
    const session = this.#session;
    const journal: Replay[] = [];
    let answered!: () => void;
    const gate = new Promise<void>((r) => (answered = r));
    this.#journal = journal;
    this.#syncGate = gate;
    try {
      const outcome = await invoke<{ kind?: string; payload?: VaultPayload } | null>('gdrive_manual_sync');
      // Locked (or locking) meanwhile: the pulled copy is on disk and opens with the next unlock.
      if (session !== this.#session || this.#closing || !this.#unlocked) {
        if (outcome?.kind === 'pulled') this.#lateAnswer(session);
        return 'locked';
      }
      if (outcome?.kind === 'pulled' && held && this.hasUnsavedChanges && loadable(outcome.payload) !== null) {
        // This device's changes and the other device's both stand: the
        // contents stay as they are and the pulled copy waits for the merge.
        this.#journal = null;
        this.setPendingMerge({ remotePayload: outcome.payload as VaultPayload, origin: 'drift' });
        this.remoteChanged = true;
        this.remoteHasLocalConflict = true;
        return 'conflict';
      }
      if (outcome?.kind === 'pulled') {
        this.#journal = null;
        this.#adopt(outcome.payload as VaultPayload, journal);
        if (journal.length > 0) {
          // Sent once the gate opens, or by a save that was already waiting for it.
          this.#savePending = true;
          void this.saveNow();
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
      if (this.#journal === journal) this.#journal = null;
      if (this.#syncGate === gate) this.#syncGate = null;
      answered();
    }
  }

  /** Resolves once no sync on unlock is waiting for its answer. */
  async #syncSettled(): Promise<void> {
    while (this.#syncGate !== null) await this.#syncGate;
  }

  /** Applies a change to the contents now, and again over pulled contents if the sync on unlock pulls. */
  #change(apply: Replay): void {
    apply();
    this.#journal?.push(apply);
  }

  // ---- breached passwords ----

  recomputeBreachedIds(): void {
    const ids = new Set<string>();
    const unchecked = new Set<string>();
    // Only a finished (or failed) check says anything about what it missed.
    const judged = this.#breachCompleted || this.#breachFailed;
    for (const e of this.entries) {
      if (!e.password) continue;
      const count = this.#breachCounts.get(e.password);
      if (count === undefined) {
        if (judged) unchecked.add(e.id);
      } else if (count > 0) ids.add(e.id);
    }
    this.#breachedEntryIds = ids;
    this.#breachUncheckedIds = unchecked;
  }

  #resetBreachState(): void {
    this.#breachEpoch += 1;
    this.#breachCounts.clear();
    this.#breachedEntryIds = new Set();
    this.#breachUncheckedIds = new Set();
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
    // Locked or deleted meanwhile: the answer must not bring those passwords back.
    const epoch = this.#breachEpoch;
    try {
      const counts = await checkPasswordsBreached(passwords);
      if (epoch !== this.#breachEpoch) return;
      // A password without a count was not looked up: it stays unchecked, never "not breached".
      passwords.forEach((p, i) => {
        const count = breachCount(Array.isArray(counts) ? counts[i] : undefined);
        if (count !== null) this.#breachCounts.set(p, count);
      });
      this.#breachCompleted = true;
      this.recomputeBreachedIds();
    } catch (e) {
      console.warn('breach check failed:', e);
      if (epoch === this.#breachEpoch) {
        this.#breachFailed = true;
        this.recomputeBreachedIds();
      }
    } finally {
      if (epoch === this.#breachEpoch) {
        this.#breachInProgress = false;
        this.#breachDone = 0;
        this.#breachTotal = 0;
      }
    }
  }

  async resetBreachCheck(): Promise<void> {
    if (this.#breachInProgress) return;
    this.#breachCounts.clear();
    this.#breachedEntryIds = new Set();
    this.#breachUncheckedIds = new Set();
    this.#breachCompleted = false;
    this.#breachFailed = false;
    await this.runBreachCheck();
  }

  setCheckBreachesEnabled(on: boolean): void {
    this.#mayChange();
    if (this.#breachInProgress || this.#settings.checkBreaches === on) return;
    this.#change(() => this.#setSettings({ ...this.#settings, checkBreaches: on }));
    this.scheduleSave();
    if (on) void this.runBreachCheck();
    else this.#resetBreachState();
  }

  setFetchFaviconsEnabled(on: boolean): void {
    this.#mayChange();
    if (this.#settings.fetchFavicons === on) return;
    this.#change(() => this.#setSettings({ ...this.#settings, fetchFavicons: on }));
    this.scheduleSave();
    if (on) {
      const urls = this.#entryUrls();
      void this.#favicons.loadAndFetch(urls).catch(() => {});
    } else {
      void this.#favicons.destroy();
    }
  }

  async refreshFavicons(): Promise<void> {
    await this.#favicons.load();
    this.#favicons.retain(this.#entryHosts());
    if (this.settings.fetchFavicons === true) {
      await this.#favicons.loadAndFetch(this.#entryUrls()).catch(() => {});
    }
  }

  // ---- records ----
  // Each operation puts a new list (and a new record) in place of the old, so
  // the records it does not touch stay the same objects.

  find(id: string): StoredEntry | undefined {
    return this.#entries.find((e) => e.id === id);
  }

  findNote(id: string): StoredNote | undefined {
    return this.#notes.find((n) => n.id === id);
  }

  // Each change is one `#change`: applied now, it finds the record it was
  // checked against; applied again over pulled contents, an edited record
  // those lack comes back as it was after the edit, and a removed one they
  // lack stays removed.

  create(entry: DeepReadonly<NewEntry>): string {
    this.#mayChange();
    const id = newId();
    const record = { ...owned(entry as NewEntry), id, used: Date.now() } as Entry;
    this.#change(() => this.#setEntries(patched(this.#entries, id, record, record)));
    this.scheduleSave();
    this.recomputeBreachedIds();
    void this.runBreachCheck();
    return id;
  }

  update(id: string, patch: DeepReadonly<Partial<Entry>>): void {
    this.#mayChange();
    const old = this.find(id);
    if (old === undefined) return;
    const change = { ...owned(patch as Partial<Entry>), used: Date.now() };
    const record = { ...old, ...change };
    this.#change(() => this.#setEntries(patched(this.#entries, id, change, record)));
    this.scheduleSave();
    this.recomputeBreachedIds();
    if (Object.hasOwn(patch, 'password') && patch.password !== undefined) void this.runBreachCheck();
  }

  remove(id: string): void {
    this.#mayChange();
    if (this.find(id) === undefined) return;
    this.#change(() => this.#setEntries(without(this.#entries, id)));
    this.scheduleSave();
    this.recomputeBreachedIds();
  }

  toggleFav(id: string): void {
    this.#mayChange();
    const old = this.find(id);
    if (old === undefined) return;
    // Applied again, it sets the value chosen here rather than flipping another.
    const change = { fav: !old.fav, used: Date.now() };
    const record = { ...old, ...change };
    this.#change(() => this.#setEntries(patched(this.#entries, id, change, record)));
    this.scheduleSave();
  }

  createNote(fields: NewNote): string | null {
    this.#mayChange();
    const title = (fields.title ?? '').trim();
    if (title === '') return null;
    const now = Date.now();
    const id = newId();
    const record: Note = { id, title, text: fields.text ?? '', cat: fields.cat ?? null, created: now, used: now };
    this.#change(() => this.#setNotes(patched(this.#notes, id, record, record)));
    this.scheduleSave();
    return id;
  }

  updateNote(id: string, patch: DeepReadonly<Partial<Note>>): void {
    this.#mayChange();
    const old = this.findNote(id);
    if (old === undefined) return;
    const title = patch.title !== undefined ? patch.title.trim() : old.title;
    if (title === '') return;
    const change = { ...owned(patch as Partial<Note>), title, used: Date.now() };
    const record = { ...old, ...change };
    this.#change(() => this.#setNotes(patched(this.#notes, id, change, record)));
    this.scheduleSave();
  }

  removeNote(id: string): void {
    this.#mayChange();
    if (this.findNote(id) === undefined) return;
    this.#change(() => this.#setNotes(without(this.#notes, id)));
    this.scheduleSave();
  }

  setSetting(key: string, value: unknown): void {
    this.#mayChange();
    const v = owned(value);
    this.#change(() => this.#setSettings({ ...this.#settings, [key]: v } as StoredSettings));
    this.scheduleSave();
  }

  createCategory(label: string, color?: string): string {
    this.#mayChange();
    const id = newId();
    const record: Category = { id, label, color: color ?? randomCategoryColor() };
    this.#change(() =>
      this.#setSettings({ ...this.#settings, categories: patched(this.#settings.categories, id, record, record) }),
    );
    this.scheduleSave();
    return id;
  }

  updateCategory(id: string, changes: { label?: string; color?: string }): void {
    this.#mayChange();
    const old = this.#settings.categories.find((c) => c.id === id);
    if (old === undefined) return;
    const label = changes.label ?? old.label;
    const color = changes.color ?? old.color;
    if (label === old.label && color === old.color) return;
    // Only what was given: applied again, it keeps what the other side changed.
    const change: Partial<Category> = {};
    if (changes.label !== undefined) change.label = changes.label;
    if (changes.color !== undefined) change.color = changes.color;
    const record: Category = { id, label, color };
    this.#change(() =>
      this.#setSettings({ ...this.#settings, categories: patched(this.#settings.categories, id, change, record) }),
    );
    this.scheduleSave();
  }

  deleteCategory(id: string): void {
    this.#mayChange();
    if (!this.#settings.categories.some((c) => c.id === id)) return;
    this.#change(() => {
      this.#setSettings({ ...this.#settings, categories: this.#settings.categories.filter((c) => c.id !== id) });
      const clear = <T extends { readonly cat: string | null }>(item: T): T => (item.cat === id ? { ...item, cat: null } : item);
      if (this.#entries.some((e) => e.cat === id)) this.#setEntries(this.#entries.map(clear));
      if (this.#notes.some((n) => n.cat === id)) this.#setNotes(this.#notes.map(clear));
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
// Copies read the vault's clearing setting at the moment they are made.
configureClipboard({ clearClipboard: () => vaultStore.unlocked && settingsFacade.clearClipboard });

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
