// The short-lived line that confirms a copy (or says it failed). One clock for
// every screen; tests hand in their own `later`.

/** How long a toast stays. */
export const toastMs = 1400;

export interface ToastLine {
  text: string;
  /** A failure gets no check mark: it must not read as done. */
  failed: boolean;
}

/** Schedules `run` after `ms`; answers a canceller. */
export type Later = (run: () => void, ms: number) => () => void;

export const timerLater: Later = (run, ms) => {
  const timer = setTimeout(run, ms);
  return () => clearTimeout(timer);
};

export interface ToastOptions {
  later?: Later;
  ms?: number;
  /**
   * true (the default): a new toast starts the clock again. false: each toast
   * keeps its own clock, so a later one does not stretch an earlier one.
   */
  restart?: boolean;
}

export class ToastState {
  current = $state<ToastLine | null>(null);
  readonly #later: Later;
  readonly #ms: number;
  readonly #restart: boolean;
  readonly #pending = new Set<() => void>();
  #disposed = false;

  constructor({ later = timerLater, ms = toastMs, restart = true }: ToastOptions = {}) {
    this.#later = later;
    this.#ms = ms;
    this.#restart = restart;
  }

  show(text: string, failed = false): void {
    if (this.#disposed) return;
    if (this.#restart) this.#cancel();
    this.current = { text, failed };
    let done = false;
    let cancel: (() => void) | null = null;
    cancel = this.#later(() => {
      done = true;
      if (cancel) this.#pending.delete(cancel);
      this.current = null;
    }, this.#ms);
    if (!done) this.#pending.add(cancel);
  }

  clear(): void {
    this.#cancel();
    this.current = null;
  }

  /** The owner is gone: nothing shows any more, no clock is left running. */
  dispose(): void {
    this.#disposed = true;
    this.#cancel();
  }

  #cancel(): void {
    for (const cancel of this.#pending) cancel();
    this.#pending.clear();
  }
}
