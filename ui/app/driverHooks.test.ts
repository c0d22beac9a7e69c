import { describe, expect, it, vi } from 'vitest';

// The first import of the hooks loads every store they expose.
describe('the diff module exposed to WebDriver sessions', { timeout: 30_000 }, () => {
  it.each([
    [true, true],
    [false, false],
    [undefined, false],
  ])('navigator.webdriver %s → exposed %s', async (webdriver, exposed) => {
    Object.defineProperty(navigator, 'webdriver', { get: () => webdriver, configurable: true });
    delete window.__KELVO_DIFF__;
    vi.resetModules();
    try {
      await import('./driverHooks');
      const diff = await import('../lib/model/merge/vaultDiff');
      if (!exposed) {
        expect(window.__KELVO_DIFF__).toBeUndefined();
        return;
      }
      expect(Object.isFrozen(window.__KELVO_DIFF__)).toBe(true);
      expect(window.__KELVO_DIFF__!.diffEntries).toBe(diff.diffEntries);
      expect(window.__KELVO_DIFF__!.mergeNotes).toBe(diff.mergeNotes);
      expect(Object.keys(window.__KELVO_DIFF__!).sort()).toEqual(Object.keys(diff).sort());
    } finally {
      delete (navigator as { webdriver?: boolean }).webdriver;
      delete window.__KELVO_DIFF__;
    }
  });
});

describe('the stores exposed to end-to-end tests', { timeout: 30_000 }, () => {
  it.each([
    // navigator.webdriver → exposed
    [true, true],
    [false, false],
    [undefined, false],
  ])('navigator.webdriver %s → exposed %s', async (webdriver, exposed) => {
    Object.defineProperty(navigator, 'webdriver', { get: () => webdriver, configurable: true });
    delete window.__KELVO_STORES__;
    vi.resetModules();
    try {
      await import('./driverHooks');
      const module = await import('../stores/vault.svelte');
      const { faviconStore } = await import('../stores/favicons.svelte');
      const { updateStore } = await import('../stores/update.svelte');
      const { navStore } = await import('../stores/nav.svelte');
      expect(window.__KELVO_STORES__).toEqual(exposed ? { vaultStore: module.vaultStore, faviconStore, updateStore, navStore } : undefined);
      if (exposed) {
        expect(window.__KELVO_STORES__!.faviconStore).toBe(faviconStore);
        expect(window.__KELVO_STORES__!.updateStore).toBe(updateStore);
        expect(window.__KELVO_STORES__!.navStore).toBe(navStore);
      }
      if (exposed) expect(Object.isFrozen(window.__KELVO_STORES__)).toBe(true);
    } finally {
      delete (navigator as { webdriver?: boolean }).webdriver;
      delete window.__KELVO_STORES__;
    }
  });
});
