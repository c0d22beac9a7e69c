import { describe, expect, it, vi } from 'vitest';

describe('the diff module exposed to WebDriver sessions', () => {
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
