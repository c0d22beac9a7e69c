import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeInvoke } from '../testing/fake-invoke';

const fake = vi.hoisted(() => ({ current: null as unknown as FakeInvoke }));
vi.mock('../lib/platform/ipc', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.current.invoke(cmd, args),
  listen: (event: string, h: never) => fake.current.listen(event, h),
}));

import { FaviconStore } from './favicons.svelte';

const settle = () => new Promise((r) => setTimeout(r, 0));
let store: FaviconStore;

beforeEach(() => {
  fake.current = new FakeInvoke();
  store = new FaviconStore();
});

describe('faviconStore', () => {
  it('shares one pending load, copies the answer in, and loads again after reset', async () => {
    fake.current.on('favicon_cache_load', () => ({ 'a.com': 'data:a' }));
    await Promise.all([store.load(), store.load()]);
    await store.load();
    expect(fake.current.of('favicon_cache_load')).toHaveLength(1);
    expect(store.get('a.com')).toBe('data:a');
    store.reset();
    expect(store.get('a.com')).toBeNull();
    await store.load();
    expect(fake.current.of('favicon_cache_load')).toHaveLength(2);
  });

  it('stays unloaded after a failed load and warns each time', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      fake.current.fail('favicon_cache_load', 'app_data_dir: gone');
      await store.load();
      expect(warn).toHaveBeenCalledWith('favicon_cache_load failed', 'app_data_dir: gone');
      await store.load();
      expect(warn).toHaveBeenCalledTimes(2);
      expect(fake.current.of('favicon_cache_load')).toHaveLength(2);
    } finally {
      warn.mockRestore();
    }
  });

  it('looks icons up by URL like the host-name rule, null for what does not parse', () => {
    store.set('  example.com ', 'data:x');
    expect(store.getForUrl('example.com/login')).toBe('data:x');
    expect(store.getForUrl('https://EXAMPLE.com')).toBe('data:x');
    expect(store.getForUrl('')).toBeNull();
    expect(store.getForUrl('not a url')).toBeNull();
  });

  it('sends one favicon_cache_set for the same icon twice, none for a blank host', () => {
    store.set('a.com', 'data:1');
    store.set('a.com', 'data:1');
    store.set('   ', 'data:2');
    expect(fake.current.of('favicon_cache_set').map((c) => c.args)).toEqual([{ domain: 'a.com', dataUrl: 'data:1' }]);
  });

  it('retain drops other hosts and always tells the cache', () => {
    store.set('a.com', 'data:a');
    store.set('b.com', 'data:b');
    store.retain(['a.com', '']);
    store.retain(['a.com']);
    expect(store.map).toEqual({ 'a.com': 'data:a' });
    expect(fake.current.of('favicon_cache_retain').map((c) => c.args)).toEqual([{ domains: ['a.com'] }, { domains: ['a.com'] }]);
  });

  it('fetches each missing host once, one after another, and skips failures', async () => {
    store.set('known.com', 'data:k');
    fake.current.hold('fetch_favicon');
    const done = store.fetchMissing(['x.com/a', 'https://x.com/b', 'x.com', 'known.com', 'bad url', 'y.com']);
    await settle();
    expect(fake.current.open('fetch_favicon').map((c) => c.args.domain)).toEqual(['x.com']);
    expect(store.activity).toEqual({ runs: 1, runsSettled: 0, requests: 1, requestsSettled: 0 });
    fake.current.open('fetch_favicon')[0].reject('network');
    await settle();
    expect(fake.current.open('fetch_favicon').map((c) => c.args.domain)).toEqual(['y.com']);
    fake.current.open('fetch_favicon')[0].resolve('data:y');
    await done;
    expect(store.get('y.com')).toBe('data:y');
    expect(store.get('x.com')).toBeNull();
    expect(fake.current.of('favicon_cache_set').at(-1)!.args).toEqual({ domain: 'y.com', dataUrl: 'data:y' });
    // A failed request is settled too: the run ends idle.
    expect(store.activity).toEqual({ runs: 1, runsSettled: 1, requests: 2, requestsSettled: 2 });
  });

  it('destroy forgets the icons although clearing the file fails, and warns', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      store.set('a.com', 'data:a');
      fake.current.fail('favicon_cache_clear', 'app_data_dir: gone');
      await store.destroy();
      expect(store.map).toEqual({});
      expect(fake.current.of('favicon_cache_clear')).toHaveLength(1);
      expect(warn).toHaveBeenCalledWith('favicon_cache_clear failed', 'app_data_dir: gone');
    } finally {
      warn.mockRestore();
    }
  });

  it.each([
    ['reset', (s: FaviconStore) => void s.reset()],
    ['destroy', (s: FaviconStore) => void s.destroy()],
  ])('%s during fetchMissing: the answer in flight is dropped and no later host is asked', async (_, stop) => {
    fake.current.hold('fetch_favicon');
    const done = store.fetchMissing(['a.com', 'b.com', 'c.com']);
    await settle();
    stop(store);
    fake.current.open('fetch_favicon')[0].resolve('data:a');
    await done;
    await settle();
    expect(fake.current.of('fetch_favicon').map((c) => c.args.domain)).toEqual(['a.com']);
    expect(fake.current.of('favicon_cache_set')).toEqual([]);
    expect(store.map).toEqual({});
    expect(store.activity).toEqual({ runs: 1, runsSettled: 1, requests: 1, requestsSettled: 1 });
  });

  it.each([
    ['reset', (s: FaviconStore) => void s.reset()],
    ['destroy', (s: FaviconStore) => void s.destroy()],
  ])('a load answered after %s copies nothing in, and the next load asks afresh', async (_, stop) => {
    fake.current.hold('favicon_cache_load');
    const stale = store.load();
    await settle();
    stop(store);
    const fresh = store.load();
    await settle();
    const [first, second] = fake.current.open('favicon_cache_load');
    first.resolve({ 'old.com': 'data:old' });
    await stale;
    expect(store.map).toEqual({});
    second.resolve({ 'new.com': 'data:new' });
    await fresh;
    expect(store.map).toEqual({ 'new.com': 'data:new' });
    await store.load();
    expect(fake.current.of('favicon_cache_load')).toHaveLength(2);
  });

  it.each([
    ['reset', (s: FaviconStore) => void s.reset()],
    ['destroy', (s: FaviconStore) => void s.destroy()],
  ])('%s while loadAndFetch waits for the cache: nothing is fetched or stored', async (_, stop) => {
    fake.current.hold('favicon_cache_load');
    fake.current.on('fetch_favicon', () => 'data:a');
    const done = store.loadAndFetch(['a.com', 'b.com']);
    await settle();
    stop(store);
    fake.current.open('favicon_cache_load')[0].resolve({});
    await done;
    await settle();
    expect(fake.current.of('fetch_favicon')).toEqual([]);
    expect(fake.current.of('favicon_cache_set')).toEqual([]);
    expect(store.map).toEqual({});
    // A run given up before its first request still counts as settled.
    expect(store.activity).toEqual({ runs: 1, runsSettled: 1, requests: 0, requestsSettled: 0 });
  });

  it('loadAndFetch fetches only what the loaded cache lacks', async () => {
    fake.current.on('favicon_cache_load', () => ({ 'a.com': 'data:cached' }));
    fake.current.on('fetch_favicon', ({ domain }) => `data:${String(domain)}`);
    await store.loadAndFetch(['a.com', 'b.com']);
    expect(fake.current.of('fetch_favicon').map((c) => c.args.domain)).toEqual(['b.com']);
    expect(store.map).toEqual({ 'a.com': 'data:cached', 'b.com': 'data:b.com' });
  });

  it('a fetch run started after a reset works as before', async () => {
    store.reset();
    fake.current.on('fetch_favicon', ({ domain }) => `data:${String(domain)}`);
    await store.fetchMissing(['a.com', 'b.com']);
    expect(store.map).toEqual({ 'a.com': 'data:a.com', 'b.com': 'data:b.com' });
  });
});
