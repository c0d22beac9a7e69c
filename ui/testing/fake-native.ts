// Test double for the shell's end of the bridge: records what the page posts
// and answers through window.__KELVO_IPC__ the way the shell does.

export interface Posted {
  id: number;
  cmd: string;
  args?: Record<string, unknown>;
  bytes?: number[];
}

type AutoReply = (msg: Posted) => { ok: boolean; value: unknown } | undefined;
type Handler = (args: Record<string, unknown>) => unknown;

export class FakeNative {
  readonly posted: Posted[] = [];
  /** Called synchronously inside postMessage, before the call returns to the page. */
  onPost: ((msg: Posted) => void) | null = null;
  private autoReply: AutoReply | null = null;
  private handlers = new Map<string, Handler>();
  private held = new Set<string>();
  private answered = new Set<number>();

  install(): this {
    window.webkit = {
      messageHandlers: {
        kelvo: {
          postMessage: (text: string) => {
            const msg = JSON.parse(text) as Posted;
            this.posted.push(msg);
            this.onPost?.(msg);
            if (this.held.has(msg.cmd)) return;
            const handler = this.handlers.get(msg.cmd);
            if (handler) {
              this.answerFrom(msg, handler);
              return;
            }
            const answer = this.autoReply?.(msg);
            if (answer) queueMicrotask(() => this.reply(msg.id, answer.ok, answer.value));
          },
        },
      },
    };
    return this;
  }

  /** Answers every command for which `fn` returns something, on the next microtask. */
  answerWith(fn: AutoReply): this {
    this.autoReply = fn;
    return this;
  }

  /**
   * Answers `cmd` with the handler's value (a promise is awaited), on the next
   * microtask; a thrown value fails it. Handlers come before `answerWith`.
   */
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  fail(cmd: string, error: unknown): this {
    return this.on(cmd, () => {
      throw error;
    });
  }

  /** Leaves calls of `cmd` unanswered until the test answers them (`resolve`, `reject`). */
  hold(cmd: string): this {
    this.held.add(cmd);
    return this;
  }

  release(cmd: string): this {
    this.held.delete(cmd);
    return this;
  }

  /** The calls of `cmd` not answered yet, oldest first. */
  open(cmd: string): Posted[] {
    return this.ofCmd(cmd).filter((m) => !this.answered.has(m.id));
  }

  resolve(msg: Posted, value: unknown = null): void {
    this.reply(msg.id, true, value);
  }

  reject(msg: Posted, error: unknown): void {
    this.reply(msg.id, false, error);
  }

  reply(id: number, ok: boolean, value: unknown): void {
    this.answered.add(id);
    window.__KELVO_IPC__!.reply(id, ok, value);
  }

  private answerFrom(msg: Posted, handler: Handler): void {
    let value: unknown;
    try {
      value = handler(msg.args ?? {});
    } catch (e) {
      queueMicrotask(() => this.reply(msg.id, false, e));
      return;
    }
    Promise.resolve(value).then(
      (v) => this.reply(msg.id, true, v),
      (e: unknown) => this.reply(msg.id, false, e),
    );
  }

  event(name: string, payload?: unknown): void {
    window.__KELVO_IPC__!.event(name, payload);
  }

  last(): Posted {
    const msg = this.posted.at(-1);
    if (!msg) throw new Error('nothing posted');
    return msg;
  }

  ofCmd(cmd: string): Posted[] {
    return this.posted.filter((m) => m.cmd === cmd);
  }

  /** Command names in the order they were posted, optionally only those given. */
  order(only?: readonly string[]): string[] {
    return this.posted.map((m) => m.cmd).filter((c) => !only || only.includes(c));
  }
}

/** Resolves after pending microtasks (and their follow-ups) have run. */
export function flush(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
