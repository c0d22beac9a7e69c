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

// Held, every toast clock started stays open until released: a WebDriver
// session looks at a toast as long as it needs (driverHooks), with no race
// against the real timer. Only toasts on the shared clock are held.
let held: (() => void)[] | null = null;

/** The clock of every toast that brings no `later` of its own. */
export const sharedLater: Later = (run, ms) => {
  const waiting = held;
  if (waiting === null) return timerLater(run, ms);
  waiting.push(run);
  return () => {
    const at = waiting.indexOf(run);
    if (at >= 0) waiting.splice(at, 1);
  };
};

export function holdToasts(): void {
  held ??= [];
}

/** The shared clock runs again; toasts held past their time go now. */
export function releaseToasts(): void {
  const due = held ?? [];
  held = null;
  for (const run of due) run();
}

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

  constructor({ later = sharedLater, ms = toastMs, restart = true }: ToastOptions = {}) {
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
