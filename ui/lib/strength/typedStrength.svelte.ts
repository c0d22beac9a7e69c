// The strength of a password while it is being typed. An estimate of a long
// password costs tens of milliseconds, so it never runs inside the keystroke:
// the field echoes the character first, and the estimate follows in its own
// task once that frame is drawn, for the latest text only. Keys typed faster
// than frames are estimated once. Until the estimator is in place there is no
// score at all: `status` tells the screen to say so, and `isFor` stays false.

import { untrack } from 'svelte';
import { strengthReady, strengthScoreIfReady, strengthStatus, trackStrengthReady, type StrengthStatus } from './strength';

/** A hidden window draws no frames; the estimate still comes after this. */
export const estimateFallbackMs = 100;

/** Runs `fn` once, after the next frame has been drawn. */
export function afterNextPaint(fn: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    fn();
  };
  // A frame callback runs before that frame's paint; a task queued from it runs after.
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, estimateFallbackMs);
}

/** Starts loading the estimator once the current screen is drawn. */
export function warmStrength(): void {
  afterNextPaint(() => void strengthReady());
}

export class TypedStrength {
  #score = $state(0);
  // The text the score belongs to; null before the first estimate and while
  // the latest text waits for the estimator.
  #scored = $state<string | null>(null);
  // Whether `#score` is an estimate; false while the latest text waits for the estimator.
  #estimated = $state(false);
  #latest = '';
  #scheduled = false;
  #alive = true;

  /** Must be created while a component initialises; follows `source` until it is destroyed. */
  constructor(source: () => string) {
    $effect(() => {
      // Language changes and the estimator's arrival estimate the text again.
      trackStrengthReady();
      const text = source();
      untrack(() => this.#request(text));
    });
    $effect(() => () => {
      this.#alive = false;
      this.#latest = '';
      this.#scored = null;
    });
  }

  /** The score of the text last estimated (0 to 5). */
  get score(): number {
    return this.#score;
  }

  /** Whether the score is an estimate of exactly this text. */
  isFor(text: string): boolean {
    return this.#scored === text;
  }

  /**
   * "ready" while `score` is an estimate (of the previous text, for a frame
   * after a keystroke); "loading" until the estimator is in place and has
   * estimated; "failed" when its load gave up. Reactive.
   */
  get status(): StrengthStatus {
    const estimator = strengthStatus();
    if (estimator !== 'ready') return estimator;
    return this.#estimated ? 'ready' : 'loading';
  }

  /** Loads the estimator again after a load that gave up. */
  retry(): void {
    void strengthReady();
  }

  #request(text: string): void {
    this.#latest = text;
    if (text === '') {
      this.#set('', 0);
      return;
    }
    if (this.#scheduled) return;
    this.#scheduled = true;
    afterNextPaint(() => this.#run());
  }

  #run(): void {
    this.#scheduled = false;
    if (!this.#alive) return;
    const text = this.#latest;
    // The first estimate starts the estimator's loading; its arrival re-runs the effect.
    const score = strengthScoreIfReady(text);
    if (score === null) {
      this.#scored = null;
      this.#estimated = false;
    } else {
      this.#set(text, score);
    }
  }

  #set(text: string, score: number): void {
    this.#score = score;
    this.#scored = text;
    this.#estimated = true;
  }
}
