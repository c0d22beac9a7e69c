// The page's bridge to the native shell.
//
// Outgoing: one JSON text per command through the WebKit script message handler
// "kelvo"; a save instead goes as the body of a request to the program's own
// scheme, which WebKit does not hand over on the window's thread. Incoming: the
// shell evaluates window.__KELVO_IPC__.reply(...) and
// window.__KELVO_IPC__.event(...) in the page.

import { canonicalJson } from '../model/canonicalJson';

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

// Reserved for per-call settings; nothing is read from it yet.
export type InvokeOptions = Record<string, never>;

export interface KelvoEvent<T> {
  event: string;
  /** The id of the handler registration that receives it. */
  id: number;
  payload: T;
}

export type EventHandler<T> = (e: KelvoEvent<T>) => void;

export interface ListenOptions {
  /** Label of the window whose events are wanted; any window when absent. */
  target?: string;
}

export type UnlistenFn = () => Promise<void>;

export interface KelvoIpc {
  reply(id: number, ok: boolean, value: unknown): void;
  event(name: string, payload?: unknown): void;
  invoke: typeof invoke;
}

interface MessageHandler {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { kelvo?: MessageHandler } };
    __KELVO_IPC__?: KelvoIpc;
  }
}

export const BRIDGE_UNAVAILABLE = 'native bridge unavailable';

interface Pending {
  resolve(value: unknown): void;
  reject(reason: string): void;
}

let nextCallId = 1;
const pending = new Map<number, Pending>();

// Commands sent as a request body, and where to: only in the program's own
// window (its page is served from that scheme).
const POSTED = new Set(['vault_save']);
const POSTED_PATH = '/__ipc';
let postedOrigin: string | null = typeof location !== 'undefined' && location.protocol === 'kelvo:' ? location.origin : null;

/** For tests: the origin posted calls go to, or null for script messages only. */
export function setPostedOrigin(origin: string | null): void {
  postedOrigin = origin;
}

// While a posted call runs, later calls wait for its reply and then go in the
// order they were made: the native side runs it on another thread, and what
// follows a save (a lock, a delete) must still find it done.
let postedInFlight: number | null = null;
const waiting: Array<() => void> = [];

function sendWaiting(): void {
  while (postedInFlight === null && waiting.length > 0) waiting.shift()!();
}

function postedDone(id: number): void {
  if (postedInFlight !== id) return;
  postedInFlight = null;
  sendWaiting();
}

let nextHandlerId = 1;
const handlers = new Map<string, Map<number, EventHandler<unknown>>>();

function bytesOf(args: InvokeArgs): Uint8Array | null {
  if (args instanceof Uint8Array) return args;
  if (args instanceof ArrayBuffer) return new Uint8Array(args);
  return null;
}

function errorText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

// The message text. Each argument in canonical form, so a vault payload is
// sealed natively as it is; the order of the message's own keys and of the
// arguments does not matter there.
function messageText(id: number, cmd: string, args: InvokeArgs): string {
  const bytes = bytesOf(args);
  if (bytes) return JSON.stringify({ id, cmd, bytes: Array.from(bytes) });
  const parts: string[] = [];
  for (const [key, value] of Object.entries(args as Record<string, unknown>)) {
    const text = canonicalJson(value);
    if (text !== undefined) parts.push(`${JSON.stringify(key)}:${text}`);
  }
  return `{"id":${id},"cmd":${JSON.stringify(cmd)},"args":{${parts.join(',')}}}`;
}

export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}, _options?: InvokeOptions): Promise<T> {
  const bridge = window.webkit?.messageHandlers?.kelvo;
  if (!bridge) return Promise.reject(BRIDGE_UNAVAILABLE);

  const id = nextCallId++;

  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    let text: string;
    try {
      text = messageText(id, cmd, args);
    } catch (e) {
      pending.delete(id);
      reject(errorText(e));
      return;
    }
    const send = () => {
      if (postedOrigin !== null && POSTED.has(cmd)) return post(id, postedOrigin, text);
      try {
        bridge.postMessage(text);
      } catch (e) {
        pending.delete(id);
        reject(errorText(e));
      }
    };
    if (postedInFlight === null && waiting.length === 0) send();
    else waiting.push(send);
  });
}

function post(id: number, origin: string, text: string): void {
  postedInFlight = id;
  fetch(origin + POSTED_PATH, { method: 'POST', body: text, cache: 'no-store' }).then(
    () => {},
    (e: unknown) => {
      // The request never reached the native side: no reply will come.
      const call = pending.get(id);
      if (call) {
        pending.delete(id);
        call.reject(errorText(e));
      }
      postedDone(id);
    },
  );
}

function reply(id: number, ok: boolean, value: unknown): void {
  const call = pending.get(id);
  if (!call) {
    console.warn(`kelvo ipc: reply for unknown call ${id}`);
    return;
  }
  pending.delete(id);
  if (ok) call.resolve(value);
  else call.reject(errorText(value));
  postedDone(id);
}

function removeHandler(event: string, id: number): void {
  const forEvent = handlers.get(event);
  if (!forEvent) return;
  forEvent.delete(id);
  if (forEvent.size === 0) handlers.delete(event);
}

function dispatch(name: string, payload?: unknown): void {
  const forEvent = handlers.get(name);
  if (!forEvent) return;
  // A snapshot, so handlers may unlisten (or listen) while being called.
  for (const [id, handler] of [...forEvent]) {
    try {
      const result: unknown = handler({ event: name, id, payload: payload ?? null });
      if (result instanceof Promise) {
        result.catch((e: unknown) => console.error(`kelvo ipc: handler for "${name}" failed`, e));
      }
    } catch (e) {
      console.error(`kelvo ipc: handler for "${name}" failed`, e);
    }
  }
}

export async function listen<T>(event: string, handler: EventHandler<T>, options?: ListenOptions): Promise<UnlistenFn> {
  const id = nextHandlerId++;
  let forEvent = handlers.get(event);
  if (!forEvent) {
    forEvent = new Map();
    handlers.set(event, forEvent);
  }
  forEvent.set(id, handler as EventHandler<unknown>);

  try {
    await invoke('shell:event|listen', { event, handler: id, target: options?.target ?? null });
  } catch (e) {
    // The caller gets no unlisten function, so nothing else could remove it.
    removeHandler(event, id);
    throw e;
  }

  let done = false;
  return async () => {
    if (done) return;
    done = true;
    // Local first: no event may reach the handler once unlisten has been called.
    removeHandler(event, id);
    await invoke('shell:event|unlisten', { event, eventId: id });
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>('shell:event|emit', { event, payload: payload ?? null });
}

window.__KELVO_IPC__ = Object.freeze({ reply, event: dispatch, invoke });
