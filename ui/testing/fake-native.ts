// Test double for the shell's end of the bridge: records what the page posts
// and answers through window.__KELVO_IPC__ the way the shell does.

export interface Posted {
  id: number;
  cmd: string;
  args?: Record<string, unknown>;
  bytes?: number[];
}

type AutoReply = (msg: Posted) => { ok: boolean; value: unknown } | undefined;

export class FakeNative {
  readonly posted: Posted[] = [];
  /** Called synchronously inside postMessage, before the call returns to the page. */
  onPost: ((msg: Posted) => void) | null = null;
  private autoReply: AutoReply | null = null;

  install(): this {
    window.webkit = {
      messageHandlers: {
        kelvo: {
          postMessage: (text: string) => {
            const msg = JSON.parse(text) as Posted;
            this.posted.push(msg);
            this.onPost?.(msg);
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

  reply(id: number, ok: boolean, value: unknown): void {
    window.__KELVO_IPC__!.reply(id, ok, value);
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
}

/** Resolves after pending microtasks (and their follow-ups) have run. */
export function flush(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
