// The vault store's site icon setting through the real bridge against a fake
// shell: the cache file, fetching and trimming.
import { describe, expect, it, vi } from 'vitest';
import { lastSaved, native, of, payload, unlocked, useBridgeHarness } from '../testing/bridgeHarness';
import { FaviconStore } from './favicons.svelte';
import { storedEntry as entry } from '../testing/vaultFixtures';
import { VaultStore } from './vault.svelte';
import { saveDebounceMs } from './saving.svelte';

useBridgeHarness();

describe('site icons', () => {
  it('turning icon fetching on loads the cache and fetches each missing host; with no url it fetches nothing', async () => {
    const store = await unlocked(payload({ entries: [entry({ url: '' })] }));
    store.setFetchFaviconsEnabled(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(of('fetch_favicon')).toHaveLength(0);
    store.setFetchFaviconsEnabled(false);
    const other = await unlocked(payload({ entries: [entry({ url: 'https://a.example/x' }), entry({ id: 'e2', url: 'a.example' })] }));
    native.posted.length = 0;
    other.setFetchFaviconsEnabled(true);
    other.setFetchFaviconsEnabled(true);
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(of('fetch_favicon').map((m) => m.args!.domain)).toEqual(['a.example']);
    expect(lastSaved().settings.fetchFavicons).toBe(true);
  });

  it.each([
    ['icons turned off', (s: VaultStore) => s.setFetchFaviconsEnabled(false)],
    ['the vault deleted', (s: VaultStore) => void s.deleteVault()],
  ])('%s while the cache file is still loading: no icon is fetched or stored', async (_, stop) => {
    native.hold('favicon_cache_load');
    native.on('fetch_favicon', () => 'data:a');
    const store = await unlocked(
      payload({ entries: [entry({ url: 'a.example' })], settings: { ...payload().settings, fetchFavicons: true } }),
    );
    stop(store);
    await vi.advanceTimersByTimeAsync(0);
    for (const call of native.open('favicon_cache_load')) native.resolve(call, {});
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(of('fetch_favicon')).toEqual([]);
    expect(of('favicon_cache_set')).toEqual([]);
  });

  it('turning it off clears the cache file', async () => {
    const store = await unlocked(payload({ settings: { ...payload().settings, fetchFavicons: true } }));
    native.posted.length = 0;
    store.setFetchFaviconsEnabled(false);
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(native.order(['favicon_cache_clear', 'vault_save'])).toEqual(['favicon_cache_clear', 'vault_save']);
  });

  describe('on unlock they wait for the first frame', () => {
    const open = async () => {
      const painted: (() => void)[] = [];
      native.on('vault_unlock', () => ({
        payload: payload({ entries: [entry({ url: 'a.example' })], settings: { ...payload().settings, fetchFavicons: true } }),
        kdfUpgraded: false,
      }));
      native.fail('gdrive_manual_sync', 'error.gdrive.notConnected');
      native.on('fetch_favicon', () => 'data:a');
      const store = new VaultStore({ favicons: new FaviconStore(), afterPaint: (run) => painted.push(run) });
      await store.unlock('master');
      await vi.advanceTimersByTimeAsync(saveDebounceMs);
      // Nothing of the icons before the frame.
      expect([of('favicon_cache_load'), of('favicon_cache_retain'), of('fetch_favicon')]).toEqual([[], [], []]);
      return { store, paint: () => painted.splice(0).forEach((run) => run()) };
    };

    it('then load, fetch and trim to the hosts of the entries as they are by then', async () => {
      const { store, paint } = await open();
      store.create(entry({ id: 'e2', url: 'b.example' }));
      paint();
      await vi.advanceTimersByTimeAsync(saveDebounceMs);
      expect(
        of('fetch_favicon')
          .map((m) => m.args!.domain)
          .sort(),
      ).toEqual(['a.example', 'b.example']);
      expect(of('favicon_cache_retain').at(-1)!.args!.domains).toEqual(expect.arrayContaining(['a.example', 'b.example']));
    });

    it.each([
      ['the vault locked', (s: VaultStore) => s.lock()],
      ['icons turned off', (s: VaultStore) => s.setFetchFaviconsEnabled(false)],
    ])('%s before the frame: no icon is fetched', async (_, stop) => {
      const { store, paint } = await open();
      await stop(store);
      paint();
      await vi.advanceTimersByTimeAsync(saveDebounceMs);
      expect(of('fetch_favicon')).toEqual([]);
    });
  });

  it("refreshFavicons loads, trims to the entries' hosts and fetches only when on", async () => {
    const store = await unlocked(payload({ entries: [entry({ url: 'b.example' })] }));
    native.posted.length = 0;
    await store.refreshFavicons();
    expect(of('favicon_cache_retain').map((m) => m.args!.domains)).toEqual([['b.example']]);
    expect(of('fetch_favicon')).toHaveLength(0);
  });
});
