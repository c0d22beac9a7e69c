// The breached-password check of the vault's entries: which passwords the
// breach service counts, which it could not look up, and the progress of a
// running check. A reset (lock, delete, the setting turned off) drops every
// answer still on its way.

import type { StoredEntry, StoredSettings } from '../lib/model/vault';
import { checkPasswordsBreached } from '../lib/platform/breach';

/** A count the breach service answered, or null when it is not one (the prefix failed). */
function breachCount(value: unknown): number | null {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : null;
}

/** What the check reads of the vault. */
export interface CheckedVault {
  readonly unlocked: boolean;
  readonly entries: readonly StoredEntry[];
  readonly settings: StoredSettings;
}

export class BreachCheck {
  #counts = new Map<string, number>();
  // Bumped when the state is reset, so a check answering after it changes nothing.
  #epoch = 0;
  #breachedIds = $state<ReadonlySet<string>>(new Set());
  // Entries whose password the last check could not look up (no count came back).
  #uncheckedIds = $state<ReadonlySet<string>>(new Set());
  #inProgress = $state(false);
  #completed = $state(false);
  #failed = $state(false);
  #done = $state(0);
  #total = $state(0);

  readonly #vault: CheckedVault;

  constructor(vault: CheckedVault) {
    this.#vault = vault;
  }

  get breachedIds(): ReadonlySet<string> {
    return this.#breachedIds;
  }
  /** After a check: entries whose password could not be looked up; asked again by the next check. */
  get uncheckedIds(): ReadonlySet<string> {
    return this.#uncheckedIds;
  }
  get inProgress(): boolean {
    return this.#inProgress;
  }
  get completed(): boolean {
    return this.#completed;
  }
  get failed(): boolean {
    return this.#failed;
  }
  get done(): number {
    return this.#done;
  }
  get total(): number {
    return this.#total;
  }

  /** The native side's "breach:progress" event. */
  progress(done: number, total: number): void {
    this.#done = done;
    this.#total = total;
  }

  /** Other contents were loaded: what was judged of the old ones no longer says anything. */
  forgetResults(): void {
    this.#breachedIds = new Set();
    this.#uncheckedIds = new Set();
    this.#completed = false;
    this.#failed = false;
  }

  recompute(): void {
    const ids = new Set<string>();
    const unchecked = new Set<string>();
    // Only a finished (or failed) check says anything about what it missed.
    const judged = this.#completed || this.#failed;
    for (const e of this.#vault.entries) {
      if (!e.password) continue;
      const count = this.#counts.get(e.password);
      if (count === undefined) {
        if (judged) unchecked.add(e.id);
      } else if (count > 0) ids.add(e.id);
    }
    this.#breachedIds = ids;
    this.#uncheckedIds = unchecked;
  }

  reset(): void {
    this.#epoch += 1;
    this.#counts.clear();
    this.#breachedIds = new Set();
    this.#uncheckedIds = new Set();
    this.#inProgress = false;
    this.#completed = false;
    this.#failed = false;
    this.#done = 0;
    this.#total = 0;
  }

  async run(): Promise<void> {
    if (!this.#vault.unlocked || this.#vault.settings.checkBreaches !== true || this.#inProgress) return;
    const passwords = [
      ...new Set(this.#vault.entries.map((e) => e.password).filter((p) => typeof p === 'string' && p !== '' && !this.#counts.has(p))),
    ];
    if (passwords.length === 0) {
      this.#completed = true;
      this.#failed = false;
      this.recompute();
      return;
    }
    this.#inProgress = true;
    this.#failed = false;
    this.#done = 0;
    this.#total = passwords.length;
    // Locked or deleted meanwhile: the answer must not bring those passwords back.
    const epoch = this.#epoch;
    try {
      const counts = await checkPasswordsBreached(passwords);
      if (epoch !== this.#epoch) return;
      // A password without a count was not looked up: it stays unchecked, never "not breached".
      passwords.forEach((p, i) => {
        const count = breachCount(Array.isArray(counts) ? counts[i] : undefined);
        if (count !== null) this.#counts.set(p, count);
      });
      this.#completed = true;
      this.recompute();
    } catch (e) {
      console.warn('breach check failed:', e);
      if (epoch === this.#epoch) {
        this.#failed = true;
        this.recompute();
      }
    } finally {
      if (epoch === this.#epoch) {
        this.#inProgress = false;
        this.#done = 0;
        this.#total = 0;
      }
    }
  }

  async recheck(): Promise<void> {
    if (this.#inProgress) return;
    this.#counts.clear();
    this.#breachedIds = new Set();
    this.#uncheckedIds = new Set();
    this.#completed = false;
    this.#failed = false;
    await this.run();
  }
}
