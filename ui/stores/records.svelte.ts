// The vault's contents and the operations on its records, categories and
// settings. The lists are replaced, never changed in place, so the records an
// operation does not touch stay the same objects. The vault store (vault.svelte.ts)
// extends this with the session, and decides when a change may be made, how it
// is noted for the sync, and when it is saved.

import { hostnameOf, randomCategoryColor, type Category, type Entry, type Note } from '../lib/model/records';
import { owned, patched, sealed, withKnownCats, withUniqueIds, without, type Replay } from '../lib/model/storedLists';
import {
  defaultSettings,
  newId,
  type DeepReadonly,
  type ImportedInto,
  type MergedImport,
  type NewEntry,
  type NewNote,
  type StoredEntry,
  type StoredNote,
  type StoredSettings,
  type VaultPayload,
  type VaultSettings,
} from '../lib/model/vault';
import type { FaviconStore } from './favicons.svelte';
import type { SavePipeline } from './saving.svelte';

export abstract class VaultRecords {
  #entries = $state.raw<readonly StoredEntry[]>(sealed([]));
  #notes = $state.raw<readonly StoredNote[]>(sealed([]));
  #settings = $state.raw<StoredSettings>(sealed(defaultSettings()));
  protected passwordChangedAt = $state<number | null>(null);
  protected favicons!: FaviconStore;

  /** Throws while the vault is being locked or deleted, before anything changes. */
  protected abstract mayChange(): void;
  /** Applies a change to the contents now, and again over pulled contents if a sync pulls. */
  protected abstract change(apply: Replay): void;
  abstract scheduleSave(): void;
  abstract recomputeBreachedIds(): void;
  abstract runBreachCheck(): Promise<void>;
  abstract saveNow(): Promise<void>;
  abstract get unlocked(): boolean;
  protected abstract get pipeline(): SavePipeline;
  /** Resolves once no sync is waiting for its answer. */
  protected abstract syncSettled(): Promise<void>;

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
    return this.passwordChangedAt;
  }

  protected entryHosts(): Set<string> {
    const hosts = new Set<string>();
    for (const e of this.entries) {
      const h = hostnameOf(e.url);
      if (h !== null) hosts.add(h);
    }
    return hosts;
  }

  protected entryUrls(): string[] {
    return this.entries.map((e) => e.url).filter((u): u is string => typeof u === 'string' && u !== '');
  }

  protected setEntries(list: readonly StoredEntry[]): void {
    this.#entries = sealed(list as Entry[]);
  }

  protected setNotes(list: readonly StoredNote[]): void {
    this.#notes = sealed(list as Note[]);
  }

  protected setSettings(settings: StoredSettings): void {
    this.#settings = sealed(settings as VaultSettings);
  }

  /** The stored settings laid over the defaults; unknown keys survive. */
  protected overwriteSettings(from: Record<string, unknown> | undefined): void {
    const settings = { ...defaultSettings(), ...(from ?? {}) } as VaultSettings;
    if (!Array.isArray(settings.categories)) settings.categories = [];
    this.setSettings(settings);
  }

  // The records are never changed in place, so the save sends them as they
  // are: serialising is the only copy, and it happens when the command is sent.
  protected snapshot(): VaultPayload {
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
      masterPasswordChangedAt: this.passwordChangedAt,
    };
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
    this.mayChange();
    const id = newId();
    const record = { ...owned(entry as NewEntry), id, used: Date.now() } as Entry;
    this.change(() => this.setEntries(patched(this.#entries, id, record, record)));
    this.scheduleSave();
    this.recomputeBreachedIds();
    void this.runBreachCheck();
    return id;
  }

  update(id: string, patch: DeepReadonly<Partial<Entry>>): void {
    this.mayChange();
    const old = this.find(id);
    if (old === undefined) return;
    const change = { ...owned(patch as Partial<Entry>), used: Date.now() };
    const record = { ...old, ...change };
    this.change(() => this.setEntries(patched(this.#entries, id, change, record)));
    this.scheduleSave();
    this.recomputeBreachedIds();
    if (Object.hasOwn(patch, 'password') && patch.password !== undefined) void this.runBreachCheck();
  }

  remove(id: string): void {
    this.mayChange();
    if (this.find(id) === undefined) return;
    this.change(() => this.setEntries(without(this.#entries, id)));
    this.scheduleSave();
    this.recomputeBreachedIds();
  }

  toggleFav(id: string): void {
    this.mayChange();
    const old = this.find(id);
    if (old === undefined) return;
    // Applied again, it sets the value chosen here rather than flipping another.
    const change = { fav: !old.fav, used: Date.now() };
    const record = { ...old, ...change };
    this.change(() => this.setEntries(patched(this.#entries, id, change, record)));
    this.scheduleSave();
  }

  createNote(fields: NewNote): string | null {
    this.mayChange();
    const title = (fields.title ?? '').trim();
    if (title === '') return null;
    const now = Date.now();
    const id = newId();
    const record: Note = { id, title, text: fields.text ?? '', cat: fields.cat ?? null, created: now, used: now };
    this.change(() => this.setNotes(patched(this.#notes, id, record, record)));
    this.scheduleSave();
    return id;
  }

  updateNote(id: string, patch: DeepReadonly<Partial<Note>>): void {
    this.mayChange();
    const old = this.findNote(id);
    if (old === undefined) return;
    const title = patch.title !== undefined ? patch.title.trim() : old.title;
    if (title === '') return;
    const change = { ...owned(patch as Partial<Note>), title, used: Date.now() };
    const record = { ...old, ...change };
    this.change(() => this.setNotes(patched(this.#notes, id, change, record)));
    this.scheduleSave();
  }

  removeNote(id: string): void {
    this.mayChange();
    if (this.findNote(id) === undefined) return;
    this.change(() => this.setNotes(without(this.#notes, id)));
    this.scheduleSave();
  }

  setSetting(key: string, value: unknown): void {
    this.mayChange();
    const v = owned(value);
    this.change(() => this.setSettings({ ...this.#settings, [key]: v } as StoredSettings));
    this.scheduleSave();
  }

  createCategory(label: string, color?: string): string {
    this.mayChange();
    const id = newId();
    const record: Category = { id, label, color: color ?? randomCategoryColor() };
    this.change(() => this.setSettings({ ...this.#settings, categories: patched(this.#settings.categories, id, record, record) }));
    this.scheduleSave();
    return id;
  }

  updateCategory(id: string, changes: { label?: string; color?: string }): void {
    this.mayChange();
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
    this.change(() => this.setSettings({ ...this.#settings, categories: patched(this.#settings.categories, id, change, record) }));
    this.scheduleSave();
  }

  deleteCategory(id: string): void {
    this.mayChange();
    if (!this.#settings.categories.some((c) => c.id === id)) return;
    this.change(() => {
      this.setSettings({ ...this.#settings, categories: this.#settings.categories.filter((c) => c.id !== id) });
      const clear = <T extends { readonly cat: string | null }>(item: T): T => (item.cat === id ? { ...item, cat: null } : item);
      if (this.#entries.some((e) => e.cat === id)) this.setEntries(this.#entries.map(clear));
      if (this.#notes.some((n) => n.cat === id)) this.setNotes(this.#notes.map(clear));
    });
    this.scheduleSave();
  }

  /** Replaces every entry and saves at once; a failed save puts the old ones back. */
  replaceAllEntries(entries: readonly DeepReadonly<Entry>[]): Promise<void> {
    return this.replaceAll(() => ({ entries, notes: null, categories: null }));
  }

  replaceAllEntriesAndNotes(entries: readonly DeepReadonly<Entry>[], notes: readonly DeepReadonly<Note>[]): Promise<void> {
    return this.replaceAll(() => ({ entries, notes, categories: null }));
  }

  /**
   * Writes a merged import with one save: the categories (when given), the
   * entries and the notes (when given). A failed save puts all three back.
   * `plan` builds the merge from the vault as it is once the sync on unlock
   * has settled, so what that sync pulls is merged too, not overwritten.
   */
  importMerged(plan: (vault: ImportedInto) => MergedImport): Promise<void> {
    return this.replaceAll(() => plan({ entries: this.#entries, notes: this.#notes, categories: this.#settings.categories }));
  }

  /** `build` answering null writes nothing. */
  protected async replaceAll(build: () => MergedImport | null): Promise<void> {
    if (!this.unlocked) return;
    this.mayChange();
    // After the sync on unlock: what it pulls must not land over the replacement.
    await this.syncSettled();
    if (!this.unlocked) return;
    this.mayChange();
    const built = build();
    if (built === null) return;
    const { entries, notes, categories } = built;
    const wasSaved = this.pipeline.failures === 0 && !this.pipeline.saving && !this.pipeline.pending;
    this.pipeline.clearTimer();
    this.pipeline.pending = false;
    const oldEntries = this.#entries;
    const oldNotes = this.#notes;
    const oldCategories = this.#settings.categories;
    // Categories first: the notes below keep only categories that exist.
    if (categories !== null) this.setSettings({ ...this.#settings, categories: owned(categories as Category[]) });
    // The lists may be a screen's reactive state: the store keeps its own copy.
    this.setEntries(withUniqueIds(owned(entries as Entry[])));
    if (notes !== null) this.setNotes(withUniqueIds(withKnownCats(owned(notes as Note[]), this.#settings.categories)));
    await this.saveNow();
    if (this.pipeline.lastError !== null) {
      const message = this.pipeline.lastError;
      this.setEntries(oldEntries);
      if (notes !== null) this.setNotes(oldNotes);
      if (categories !== null) this.setSettings({ ...this.#settings, categories: oldCategories });
      // Memory now matches the file again, unless older changes were unsaved too.
      if (wasSaved) this.pipeline.forget();
      throw new Error(message);
    }
    this.favicons.retain(this.entryHosts());
    if (this.#settings.fetchFavicons === true) {
      const urls = entries.map((e) => e.url).filter((u) => typeof u === 'string' && u !== '');
      void this.favicons.loadAndFetch(urls).catch(() => {});
    }
    this.recomputeBreachedIds();
    void this.runBreachCheck();
  }

  setFetchFaviconsEnabled(on: boolean): void {
    this.mayChange();
    if (this.#settings.fetchFavicons === on) return;
    this.change(() => this.setSettings({ ...this.#settings, fetchFavicons: on }));
    this.scheduleSave();
    if (on) {
      const urls = this.entryUrls();
      void this.favicons.loadAndFetch(urls).catch(() => {});
    } else {
      void this.favicons.destroy();
    }
  }

  async refreshFavicons(): Promise<void> {
    await this.favicons.load();
    this.favicons.retain(this.entryHosts());
    if (this.#settings.fetchFavicons === true) {
      await this.favicons.loadAndFetch(this.entryUrls()).catch(() => {});
    }
  }
}
