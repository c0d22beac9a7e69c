// Strength scores kept per password for the vault-wide figures (the audit's
// weak list, the home screen's health). A vault of ten thousand entries takes
// seconds to estimate, so the first estimates run in short slices on later
// turns and the figures say "pending" meanwhile; later changes touch only the
// passwords that changed.
//
// A score belongs to the language pack it was made with: the memo forgets
// everything when the pack in use changes, on every language change and when
// the vault locks (the passwords must not outlive the session). Before the
// estimator is in place nothing is estimated, so nothing wrong is kept.

import { untrack } from 'svelte';
import { languageStore } from './language.svelte';
import { vaultStore } from './vault.svelte';
import { type AuditReport, type Audited } from '../lib/model/audit';
import { AuditIndex } from '../lib/model/auditIndex';
import { currentStrengthPack, strengthReady, strengthScoreIfReady } from '../lib/strength/strength';
import { afterNextPaint } from '../lib/strength/typedStrength.svelte';
import { nextTask } from '../lib/platform/nextTask';

// Slices run on zero-delay tasks: the page still draws and takes input between two.
export { nextTask };

export interface StrengthMemoEnv {
  /** The score, or null while the estimator cannot give one. */
  estimate?: (password: string) => number | null;
  /** The pack estimates are made with now; null while none is in place. */
  pack?: () => string | null;
  /** Starts loading the estimator; true once it is in place. */
  whenReady?: () => Promise<boolean>;
  /** Runs a slice on a later turn. */
  schedule?: (run: () => void) => void;
  now?: () => number;
  /** Work per slice, in milliseconds. */
  sliceMs?: number;
  /** Up to this many missing scores are estimated at once, without a pending state. */
  inlineLimit?: number;
}

export class StrengthMemo {
  #scores = new Map<string, number>();
  #pack: string | null = null;
  #queue = new Set<string>();
  #sliceScheduled = false;
  #waiting = false;
  // Work started before a clear belongs to the forgotten state.
  #generation = 0;
  #version = $state(0);
  #estimates = 0;
  #stamp = 0;
  #epoch = 0;
  #onClear = new Set<() => void>();

  #estimate: (password: string) => number | null;
  #packOf: () => string | null;
  #whenReady: () => Promise<boolean>;
  #schedule: (run: () => void) => void;
  #now: () => number;
  #sliceMs: number;
  #inlineLimit: number;

  constructor(env: StrengthMemoEnv = {}) {
    this.#estimate = env.estimate ?? strengthScoreIfReady;
    this.#packOf = env.pack ?? currentStrengthPack;
    // Building the estimator takes longer than a frame: never before the screen that asked is drawn.
    this.#whenReady = env.whenReady ?? (() => new Promise<void>((drawn) => afterNextPaint(drawn)).then(strengthReady));
    this.#schedule = env.schedule ?? nextTask;
    this.#now = env.now ?? (() => performance.now());
    this.#sliceMs = env.sliceMs ?? 6;
    this.#inlineLimit = env.inlineLimit ?? 2;
  }

  /** Estimates made so far (all sessions). */
  get estimates(): number {
    return this.#estimates;
  }

  /** Changes whenever the kept scores do (not reactive: read `covers` for that). */
  get stamp(): number {
    return this.#stamp;
  }

  /** Changes, reactively, when a run of slices has every score in and when the scores are forgotten. */
  get settled(): number {
    return this.#version;
  }

  /** Changes whenever kept scores are forgotten (a clear, another pack); between two, a kept score never changes. */
  get epoch(): number {
    return this.#epoch;
  }

  /** Scores kept now. */
  get size(): number {
    return this.#scores.size;
  }

  /** The pack in use, forgetting every score when it changed. */
  #syncPack(): string | null {
    const pack = this.#packOf();
    if (pack !== null && pack !== this.#pack) {
      this.#scores.clear();
      this.#stamp++;
      this.#epoch++;
      this.#pack = pack;
    }
    return pack;
  }

  #keep(password: string): number | null {
    const score = this.#estimate(password);
    this.#estimates++;
    if (score !== null) {
      this.#scores.set(password, score);
      this.#stamp++;
    }
    return score;
  }

  /** The kept score; null when there is none yet. Call after `covers` answered true. */
  known(password: string): number | null {
    if (password === '') return 0;
    return this.#scores.get(password) ?? null;
  }

  /** The score, estimated now when not kept; null while the estimator is not in place. */
  score(password: string): number | null {
    if (password === '') return 0;
    if (this.#syncPack() === null) return null;
    return this.#scores.get(password) ?? this.#keep(password);
  }

  /**
   * True when every password has a kept score. Otherwise the missing ones are
   * estimated in slices and the answer is false; readers inside effects are
   * re-run once they are all in. A few missing ones (an edited entry) are
   * estimated at once.
   */
  covers(passwords: Iterable<string>): boolean {
    void this.#version;
    const pack = this.#syncPack();
    const missing: string[] = [];
    for (const p of passwords) if (p !== '' && !this.#scores.has(p)) missing.push(p);
    if (missing.length === 0) return true;
    if (pack !== null && missing.length <= this.#inlineLimit && this.#queue.size === 0) {
      if (missing.every((p) => this.#keep(p) !== null)) return true;
    }
    untrack(() => {
      this.#queue = new Set(missing);
      if (pack === null) this.#waitForEstimator();
      else this.#startSlices();
    });
    return false;
  }

  /** Runs on every clear, so what was made from the scores goes with them. */
  onClear(listener: () => void): () => void {
    this.#onClear.add(listener);
    return () => this.#onClear.delete(listener);
  }

  clear(): void {
    this.#scores.clear();
    this.#stamp++;
    this.#epoch++;
    for (const listener of this.#onClear) listener();
    this.#queue.clear();
    this.#pack = null;
    this.#sliceScheduled = false;
    this.#waiting = false;
    this.#generation++;
    this.#version++;
  }

  #startSlices(): void {
    if (this.#sliceScheduled) return;
    this.#sliceScheduled = true;
    const generation = this.#generation;
    this.#schedule(() => this.#slice(generation));
  }

  #slice(generation: number): void {
    if (generation !== this.#generation) return;
    this.#sliceScheduled = false;
    if (this.#syncPack() === null) {
      this.#waitForEstimator();
      return;
    }
    const deadline = this.#now() + this.#sliceMs;
    for (const p of this.#queue) {
      this.#queue.delete(p);
      if (this.#scores.has(p)) continue;
      if (this.#keep(p) === null) {
        this.#queue.add(p);
        this.#waitForEstimator();
        return;
      }
      if (this.#now() >= deadline) break;
    }
    if (this.#queue.size > 0) this.#startSlices();
    else this.#version++;
  }

  #waitForEstimator(): void {
    if (this.#waiting) return;
    this.#waiting = true;
    const generation = this.#generation;
    // Asked on a later turn: a reader inside a derived value must not start the load itself.
    void Promise.resolve()
      .then(() => this.#whenReady())
      .then(
        (ready) => {
          if (generation !== this.#generation) return;
          this.#waiting = false;
          // A failed load leaves the figures pending until the estimator is asked for again.
          if (ready && this.#queue.size > 0) this.#startSlices();
        },
        () => {
          if (generation === this.#generation) this.#waiting = false;
        },
      );
  }
}

/** Clears the memo on every language change and whenever the vault is not unlocked. Answers the remover. */
export function clearOnLockAndLanguage(
  memo: StrengthMemo,
  unlocked: () => boolean,
  onLanguage: (listener: () => void) => () => void,
): () => void {
  const stopLanguage = onLanguage(() => memo.clear());
  const stopWatch = $effect.root(() => {
    $effect(() => {
      if (!unlocked()) untrack(() => memo.clear());
    });
  });
  return () => {
    stopLanguage();
    stopWatch();
  };
}

export const strengthMemo = new StrengthMemo();
clearOnLockAndLanguage(
  strengthMemo,
  () => vaultStore.unlocked,
  (listener) => languageStore.onApply(listener),
);

/**
 * The audit over one memo's scores, or null while some password has none yet
 * (the memo estimates the missing ones meanwhile). Every reader of the answer
 * shares one report: asked again for the same entries and breached set it
 * answers the report it made last, and for a few changed entries it audits
 * only those (and the ones sharing their passwords).
 */
export function memoisedAudit(memo: StrengthMemo) {
  const index = new AuditIndex<Audited>();
  let epoch = memo.epoch;
  // A locked vault's passwords must not stay behind in the last report.
  memo.onClear(() => index.clear());
  const sync = () => {
    // Scores made with another pack: what was made from the old ones goes.
    if (memo.epoch === epoch) return false;
    epoch = memo.epoch;
    index.clear();
    return true;
  };
  return function audit<E extends Audited>(entries: readonly E[], breached: ReadonlySet<string> | null | undefined): AuditReport<E> | null {
    const all = () => entries.map((e) => e.password ?? '');
    sync();
    // After an edit only the new passwords can lack a score.
    const few = index.newPasswords(entries);
    if (!memo.covers(few ?? all())) return null;
    // The pack may have changed while asked: then every password is asked for.
    if (sync() && few && !memo.covers(all())) return null;
    // Records the last report holds unchanged are carried over, so the rows keyed on them stay as drawn.
    return index.report(entries, breached ?? null, (p) => memo.known(p) ?? 0) as AuditReport<E>;
  };
}

/** The vault's audit: the one report the audit views, the home screen and the frame read. */
export const sharedAuditReport = memoisedAudit(strengthMemo);
