import { describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { ViewportStore } from './viewport.svelte';
import { FakeMedia, type MediaEnv } from '../testing/fake-media';

function modes(v: ViewportStore) {
  return { isDesktop: v.isDesktop, usesShell: v.usesShell, isCompact: v.isCompact };
}

function storeFor(env: Partial<MediaEnv>, touchPoints = 0) {
  const media = new FakeMedia(env);
  return { media, store: new ViewportStore({ matchMedia: media.matchMedia, maxTouchPoints: touchPoints }) };
}

describe('viewportStore', () => {
  it.each([
    // width, height, touch → isDesktop, usesShell, isCompact
    [1280, 800, false, true, true, false],
    [1280, 800, true, true, true, false],
    [1050, 800, false, true, true, false],
    [1050, 800, true, false, true, true],
    [800, 750, true, false, true, true],
    [800, 750, false, false, false, false],
    [800, 650, true, false, false, false],
    [800, 650, false, false, false, false],
    [600, 900, true, false, false, false],
  ])('%i × %i, touch %s', (width, height, touch, isDesktop, usesShell, isCompact) => {
    const { store } = storeFor({ width, height }, touch ? 5 : 0);
    expect(store.isTouch).toBe(touch);
    expect(modes(store)).toEqual({ isDesktop, usesShell, isCompact });
  });

  it('counts a coarse pointer as touch when no touch points are reported', () => {
    const { store } = storeFor({ width: 1050, coarse: true });
    expect(store.isTouch).toBe(true);
    expect(store.isCompact).toBe(true);
  });

  it('follows size changes, but takes the touch test only once', () => {
    const { media, store } = storeFor({ width: 1280 });
    media.set({ width: 900, height: 750, coarse: true });
    flushSync();
    expect(store.isTouch).toBe(false);
    expect(modes(store)).toEqual({ isDesktop: false, usesShell: false, isCompact: false });
    media.set({ width: 1050 });
    expect(modes(store)).toEqual({ isDesktop: true, usesShell: true, isCompact: false });
  });

  it('listens through the older listener interface where only that exists', () => {
    const media = new FakeMedia({ width: 600 }, true);
    const store = new ViewportStore({ matchMedia: media.matchMedia });
    media.set({ width: 1200 });
    expect(store.usesShell).toBe(true);
  });

  it('without media queries is the full-screen layout without touch', () => {
    const store = new ViewportStore({});
    expect([store.isTouch, store.usesShell, store.isDesktop]).toEqual([false, false, false]);
  });
});
