// A stand-in for lib/ipc in unit tests: records each command, answers it from
// a per-command handler (null by default), and can hold calls open so a test
// decides when they end. Events are delivered to the registered listeners.

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
  settled: boolean;
}

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeInvoke {
  calls: FakeCall[] = [];
  #handlers = new Map<string, Handler>();
  #held = new Set<string>();
  #listeners = new Map<string, Array<(e: { event: string; id: number; payload: unknown }) => void>>();

  /** Answers `cmd` with the handler's value; a thrown value rejects. */
  on(cmd: string, handler: Handler): this {
    this.#handlers.set(cmd, handler);
    return this;
  }

  fail(cmd: string, error: unknown): this {
    return this.on(cmd, () => {
      throw error;
    });
  }

  /** Leaves calls of `cmd` open until the test settles them. */
  hold(cmd: string): this {
    this.#held.add(cmd);
    return this;
  }

  release(cmd: string): this {
    this.#held.delete(cmd);
    return this;
  }

  reset(): void {
    this.calls = [];
    this.#handlers.clear();
    this.#held.clear();
  }

  of(cmd: string): FakeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** The open calls of `cmd`, oldest first. */
  open(cmd: string): FakeCall[] {
    return this.of(cmd).filter((c) => !c.settled);
  }

  /** Command names in the order they were sent, optionally only those given. */
  order(only?: readonly string[]): string[] {
    return this.calls.map((c) => c.cmd).filter((c) => !only || only.includes(c));
  }

  invoke = <T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const call: FakeCall = {
        cmd,
        args,
        settled: false,
        resolve: (v) => {
          if (call.settled) return;
          call.settled = true;
          resolve(v as T);
        },
        reject: (e) => {
          if (call.settled) return;
          call.settled = true;
          reject(e);
        },
      };
      this.calls.push(call);
      if (this.#held.has(cmd)) return;
      const handler = this.#handlers.get(cmd);
      try {
        const value = handler ? handler(args) : null;
        Promise.resolve(value).then(call.resolve, call.reject);
      } catch (e) {
        call.reject(e);
      }
    });

  listen = async <T>(event: string, handler: (e: { event: string; id: number; payload: T }) => void) => {
    const list = this.#listeners.get(event) ?? [];
    list.push(handler as (e: { event: string; id: number; payload: unknown }) => void);
    this.#listeners.set(event, list);
    return async () => {};
  };

  emit(event: string, payload: unknown = null): void {
    for (const h of this.#listeners.get(event) ?? []) h({ event, id: 0, payload });
  }

  listening(): string[] {
    return [...this.#listeners.keys()];
  }
}
