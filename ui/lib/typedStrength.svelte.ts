// The strength of a password while it is being typed. An estimate of a long
// password costs tens of milliseconds, so it never runs inside the keystroke:
// the field echoes the character first, and the estimate follows in its own
// task once that frame is drawn, for the latest text only. Keys typed faster
// than frames are estimated once.

import { untrack } from 'svelte';
import { strengthReady, strengthScore, trackStrengthReady } from './strength';

/** A hidden window draws no frames; the estimate still comes after this. */
const fallbackMs = 100;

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
  setTimeout(once, fallbackMs);
}

/** Starts loading the estimator once the current screen is drawn. */
export function warmStrength(): void {
  afterNextPaint(() => void strengthReady());
}

export class TypedStrength {
  #score = $state(0);
  // The text the score belongs to; null before the first estimate.
  #scored = $state<string | null>(null);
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

  /** Whether the score belongs to exactly this text. */
  isFor(text: string): boolean {
    return this.#scored === text;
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
    // The first estimate starts the estimator's loading and reads weakest
    // until it is in; its arrival re-runs the effect.
    this.#set(text, strengthScore(text));
  }

  #set(text: string, score: number): void {
    this.#score = score;
    this.#scored = text;
  }
}
