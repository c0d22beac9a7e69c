// What an open form has typed, kept apart from the component that shows it.
// The frame's form column and the full-screen editor are different components,
// and crossing the layout threshold swaps one for the other in a single update:
// the values (and the starting values the discard test compares with) must
// outlive the first component and be picked up by the second.

export interface FormSession<T> {
  /** The values the form opened with; the discard test compares against these. */
  readonly start: T;
  /** The live, reactive values the form edits. */
  readonly values: T;
}

interface Held {
  session: FormSession<unknown>;
  users: number;
  /** Bumped on every open and close, so a deferred release knows it is stale. */
  turn: number;
}

export interface FormSessionsEnv {
  /** Runs after the current update; a session released with `keep` waits this long. */
  later?: (run: () => void) => void;
}

export class FormSessions {
  #held = new Map<string, Held>();
  #later: (run: () => void) => void;

  constructor(env: FormSessionsEnv = {}) {
    this.#later = env.later ?? ((run) => setTimeout(run, 0));
  }

  /** The live session for `key`, or a new one from `make`. Pair every call with `close`. */
  open<T>(key: string, make: () => { start: T; values: T }): FormSession<T> {
    let held = this.#held.get(key);
    if (!held) {
      const made = make();
      const values = $state(made.values);
      held = { session: { start: made.start, values }, users: 0, turn: 0 };
      this.#held.set(key, held);
    }
    held.users++;
    held.turn++;
    return held.session as FormSession<T>;
  }

  /**
   * One user is done with the session. With `keep` (the form is still the
   * current screen, only its component goes away) the values wait for the
   * next component until the current update is over; otherwise they go now.
   */
  close(key: string, keep: boolean): void {
    const held = this.#held.get(key);
    if (!held) return;
    held.users = Math.max(0, held.users - 1);
    held.turn++;
    if (held.users > 0) return;
    if (!keep) {
      this.#held.delete(key);
      return;
    }
    const turn = held.turn;
    this.#later(() => {
      const now = this.#held.get(key);
      if (now === held && now.users === 0 && now.turn === turn) this.#held.delete(key);
    });
  }

  /** Forgets every session (a lock, a test). */
  clear(): void {
    this.#held.clear();
  }

  has(key: string): boolean {
    return this.#held.has(key);
  }
}

export const formSessions = new FormSessions();
