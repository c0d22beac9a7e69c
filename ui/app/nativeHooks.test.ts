import { describe, expect, it } from 'vitest';
import './nativeHooks';
import { navStore } from '../stores/nav.svelte';

describe('the calls the native side makes around closing the window', () => {
  it('asks the page navigation whether the window may close', async () => {
    expect(typeof window.__KELVO_MAY_CLOSE__).toBe('function');
    const remove = navStore.registerBackGuard(() => false);
    expect(await window.__KELVO_MAY_CLOSE__!()).toBe(false);
    remove();
    expect(await window.__KELVO_MAY_CLOSE__!()).toBe(true);
  });

  it('offers the flush of what is still unsaved', async () => {
    expect(typeof window.__KELVO_FLUSH__).toBe('function');
    await expect(window.__KELVO_FLUSH__!()).resolves.toBe(true);
  });
});
