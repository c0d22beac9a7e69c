import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, flush } from '../../testing/fake-native';
import { BRIDGE_UNAVAILABLE, emit, invoke, listen, setPostedOrigin, type KelvoEvent } from './ipc';

let native: FakeNative;

beforeEach(() => {
  native = new FakeNative().install();
});

afterEach(() => {
  delete window.webkit;
  vi.restoreAllMocks();
});

// Each test listens on its own event names: registrations live in module state.
let eventSeq = 0;
const freshEvent = () => `test-event-${++eventSeq}`;

const okListenCalls = (m: { cmd: string }) => (m.cmd.startsWith('shell:event|') ? { ok: true, value: null } : undefined);

describe('invoke', () => {
  it('numbers calls from 1 in a fresh page and installs itself on window', async () => {
    const shared = window.__KELVO_IPC__;
    vi.resetModules();
    const fresh = await import('./ipc');
    try {
      expect(window.__KELVO_IPC__?.invoke).toBe(fresh.invoke);
      const host = fresh.invoke('host_os');
      const exists = fresh.invoke('vault_exists', { path: '/tmp/v' });
      expect(native.posted).toEqual([
        { id: 1, cmd: 'host_os', args: {} },
        { id: 2, cmd: 'vault_exists', args: { path: '/tmp/v' } },
      ]);
      native.reply(1, true, 'linux');
      native.reply(2, true, false);
      await expect(Promise.all([host, exists])).resolves.toEqual(['linux', false]);
    } finally {
      // The other tests talk to the module imported at the top.
      window.__KELVO_IPC__ = shared;
    }
  });

  it('matches replies to calls by id, whatever their order', async () => {
    const a = invoke('a');
    const b = invoke('b');
    const c = invoke('c');
    const [ia, ib, ic] = native.posted.map((m) => m.id);
    expect(new Set([ia, ib, ic]).size).toBe(3);

    native.reply(ic, true, { n: 3 });
    native.reply(ia, true, 'one');
    native.reply(ib, true, null);
    await expect(Promise.all([a, b, c])).resolves.toEqual(['one', null, { n: 3 }]);
  });

  it('rejects with the error text itself, not an Error', async () => {
    const p = invoke('unlock', { password: 'x' });
    native.reply(native.last().id, false, 'wrong master password');
    const reason = await p.then(
      () => 'resolved',
      (e: unknown) => e,
    );
    expect(reason).toBe('wrong master password');
  });

  it('ignores replies for unknown or already answered ids', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const p = invoke('x');
    const { id } = native.last();
    native.reply(id, true, 'first');
    native.reply(id, false, 'late duplicate');
    native.reply(999_999, true, 'stray');
    await expect(p).resolves.toBe('first');
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it('rejects with the text when posting throws', async () => {
    native.onPost = () => {
      throw new Error('message too large');
    };
    await expect(invoke('big')).rejects.toBe('message too large');
  });

  it.each([
    ['Uint8Array', () => new Uint8Array([0, 1, 127, 128, 255])],
    ['ArrayBuffer', () => new Uint8Array([0, 1, 127, 128, 255]).buffer],
    ['view into a larger buffer', () => new Uint8Array([9, 0, 1, 127, 128, 255, 9]).subarray(1, 6)],
  ])('sends a %s as a raw byte payload without args', (_name, make) => {
    void invoke('import_bytes', make());
    const msg = native.last();
    expect(msg).toEqual({ id: msg.id, cmd: 'import_bytes', bytes: [0, 1, 127, 128, 255] });
    expect(msg).not.toHaveProperty('args');
  });

  it('sends an empty byte payload as an empty list', () => {
    void invoke('import_bytes', new Uint8Array(0));
    expect(native.last()).toMatchObject({ cmd: 'import_bytes', bytes: [] });
  });

  it.each([
    ['no webkit object', () => delete window.webkit],
    ['no message handlers', () => (window.webkit = {})],
    ['no kelvo handler', () => (window.webkit = { messageHandlers: {} })],
  ])('rejects with "native bridge unavailable" when there is %s', async (_name, breakBridge) => {
    breakBridge();
    await expect(invoke('host_os')).rejects.toBe('native bridge unavailable');
    expect(native.posted).toEqual([]);
  });
});

describe('listen', () => {
  it('registers with the shell and delivers events with the handler id', async () => {
    native.answerWith(okListenCalls);
    const name = freshEvent();
    const seen: KelvoEvent<unknown>[] = [];
    await listen(name, (e) => seen.push(e));

    const reg = native.last();
    expect(reg.cmd).toBe('shell:event|listen');
    expect(reg.args).toEqual({ event: name, handler: expect.any(Number), target: null });
    const handlerId = reg.args!.handler as number;

    native.event(name, { locked: true });
    native.event('some-other-event', 'not for us');
    expect(seen).toEqual([{ event: name, id: handlerId, payload: { locked: true } }]);
  });

  it('passes the target window label on', async () => {
    native.answerWith(okListenCalls);
    await listen(freshEvent(), () => {}, { target: 'main' });
    expect(native.last().args).toMatchObject({ target: 'main' });
  });

  it.each([
    ['no payload', undefined, null],
    ['null', null, null],
    ['zero', 0, 0],
    ['false', false, false],
    ['empty text', '', ''],
  ])('delivers %s as payload %j', async (_name, sent, received) => {
    native.answerWith(okListenCalls);
    const name = freshEvent();
    const payloads: unknown[] = [];
    await listen(name, (e) => payloads.push(e.payload));
    native.event(name, sent);
    expect(payloads).toEqual([received]);
  });

  it('gives each registration its own id and calls every handler', async () => {
    native.answerWith(okListenCalls);
    const name = freshEvent();
    const ids: number[] = [];
    await listen(name, (e) => ids.push(e.id));
    await listen(name, (e) => ids.push(e.id));
    native.event(name);
    expect(ids).toHaveLength(2);
    expect(ids[0]).not.toBe(ids[1]);
    expect(native.ofCmd('shell:event|listen').map((m) => m.args!.handler)).toEqual(ids);
  });

  it('keeps calling the other handlers when one throws or rejects', async () => {
    native.answerWith(okListenCalls);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const name = freshEvent();
    const calls: string[] = [];
    await listen(name, () => {
      calls.push('first');
      throw new Error('boom');
    });
    await listen(name, (() => {
      calls.push('second');
      return Promise.reject(new Error('async boom'));
    }) as () => void);
    await listen(name, () => calls.push('third'));

    native.event(name, 1);
    native.event(name, 2);
    await flush();
    expect(calls).toEqual(['first', 'second', 'third', 'first', 'second', 'third']);
    expect(error).toHaveBeenCalledTimes(4);
  });

  it('removes the local handler before the unlisten command is sent', async () => {
    native.answerWith(okListenCalls);
    const name = freshEvent();
    const payloads: unknown[] = [];
    const unlisten = await listen(name, (e) => payloads.push(e.payload));
    const handlerId = native.last().args!.handler;

    // The shell may still deliver an event while it handles the unlisten command.
    native.onPost = (m) => {
      if (m.cmd === 'shell:event|unlisten') native.event(name, 'during unlisten');
    };
    await unlisten();
    native.event(name, 'after unlisten');

    expect(payloads).toEqual([]);
    expect(native.ofCmd('shell:event|unlisten').map((m) => m.args)).toEqual([{ event: name, eventId: handlerId }]);
  });

  it('sends unlisten once however often it is called', async () => {
    native.answerWith(okListenCalls);
    const unlisten = await listen(freshEvent(), () => {});
    await Promise.all([unlisten(), unlisten()]);
    await unlisten();
    expect(native.ofCmd('shell:event|unlisten')).toHaveLength(1);
  });

  it('lets a handler unlisten itself without disturbing the others', async () => {
    native.answerWith(okListenCalls);
    const name = freshEvent();
    const calls: string[] = [];
    let unlistenFirst: (() => Promise<void>) | undefined;
    // Declared first: the listener may run before `listen` has answered its handle.
    // eslint-disable-next-line prefer-const
    unlistenFirst = await listen(name, () => {
      calls.push('first');
      void unlistenFirst?.();
    });
    await listen(name, () => calls.push('second'));

    native.event(name);
    native.event(name);
    expect(calls).toEqual(['first', 'second', 'second']);
  });

  it('drops the local handler and rejects when the shell refuses the subscription', async () => {
    native.answerWith((m) => (m.cmd === 'shell:event|listen' ? { ok: false, value: 'event.listen not allowed' } : undefined));
    const name = freshEvent();
    const handler = vi.fn();
    await expect(listen(name, handler)).rejects.toBe('event.listen not allowed');
    native.event(name, 'x');
    expect(handler).not.toHaveBeenCalled();
  });

  it('rejects with the bridge text outside the web view', async () => {
    delete window.webkit;
    await expect(listen(freshEvent(), () => {})).rejects.toBe(BRIDGE_UNAVAILABLE);
  });
});

describe('emit', () => {
  it.each([
    [undefined, null],
    [{ screen: 'home' }, { screen: 'home' }],
  ])('sends payload %j as %j', (payload, sent) => {
    void emit('nav', payload);
    expect(native.last()).toMatchObject({
      cmd: 'shell:event|emit',
      args: { event: 'nav', payload: sent },
    });
  });
});

describe('message text', () => {
  it('writes each argument with every object’s keys in ascending order', () => {
    const sent: string[] = [];
    window.webkit = { messageHandlers: { kelvo: { postMessage: (text: string) => void sent.push(text) } } };
    void invoke('vault_create', {
      password: 'pw',
      data: { settings: { theme: 'dark', autoLock: true }, entries: [{ title: 't', id: '1' }] },
    });
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatch(
      /^\{"id":\d+,"cmd":"vault_create","args":\{"password":"pw","data":\{"entries":\[\{"id":"1","title":"t"\}\],"settings":\{"autoLock":true,"theme":"dark"\}\}\}\}$/,
    );
  });
});

describe('posted calls', () => {
  type Sent = { url: string; body: string; fail: (e: unknown) => void };
  let sent: Sent[];

  beforeEach(() => {
    sent = [];
    setPostedOrigin('kelvo://localhost');
    vi.stubGlobal('fetch', (url: string, init: { method: string; body: string }) => {
      expect(init.method).toBe('POST');
      return new Promise((_resolve, reject) => sent.push({ url, body: init.body, fail: reject }));
    });
  });

  afterEach(() => {
    setPostedOrigin(null);
    vi.unstubAllGlobals();
  });

  it('sends a save as a request body and holds later calls until its reply, in order', async () => {
    const save = invoke('vault_save', { data: { settings: {}, entries: [] } });
    const lock = invoke('vault_lock');
    const second = invoke('vault_save', { data: { settings: {}, entries: [1] } });
    const after = invoke('host_os');
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe('kelvo://localhost/__ipc');
    const first = JSON.parse(sent[0].body) as { id: number; cmd: string; args: unknown };
    expect(first).toMatchObject({ cmd: 'vault_save', args: { data: { entries: [], settings: {} } } });
    expect(native.posted).toEqual([]);

    native.reply(first.id, true, null);
    await expect(save).resolves.toBeNull();
    // The lock goes, then the second save, and what follows waits for that one.
    expect(native.posted.map((m) => m.cmd)).toEqual(['vault_lock']);
    expect(sent).toHaveLength(2);
    native.reply(native.last().id, true, null);
    await expect(lock).resolves.toBeNull();
    expect(native.posted.map((m) => m.cmd)).toEqual(['vault_lock']);

    native.reply((JSON.parse(sent[1].body) as { id: number }).id, false, 'vault is locked');
    await expect(second).rejects.toBe('vault is locked');
    expect(native.posted.map((m) => m.cmd)).toEqual(['vault_lock', 'host_os']);
    native.reply(native.last().id, true, 'linux');
    await expect(after).resolves.toBe('linux');
  });

  it('rejects with the request’s failure when it never arrives, and lets the rest go', async () => {
    const save = invoke('vault_save', { data: {} });
    const next = invoke('host_os');
    sent[0].fail(new TypeError('Load failed'));
    await expect(save).rejects.toBe('Load failed');
    expect(native.posted.map((m) => m.cmd)).toEqual(['host_os']);
    native.reply(native.last().id, true, 'linux');
    await expect(next).resolves.toBe('linux');
  });
});
