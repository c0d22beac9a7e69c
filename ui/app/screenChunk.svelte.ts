// The chunk of the screens behind the start screens: fetched once, right after
// the first frame with text, and held by the root until it is in place, so a
// screen never shows half-loaded.

import type { NavItem, Screen } from '../stores/nav.svelte';

export type LaterScreens = typeof import('./laterScreens');

/** The screens the root draws from the start bundle; every other one waits for the chunk. */
export const startScreens: ReadonlySet<Screen> = new Set<Screen>(['splash', 'onboarding', 'login']);

/** The part of the navigation the root draws from. */
export interface NavView {
  screen: Screen;
  previous: Screen | null;
  item: NavItem | null;
  depth: number;
}

class ScreenChunk {
  /** The loaded screens; null until the chunk is in place. */
  screens = $state.raw<LaterScreens | null>(null);
  #loading: Promise<LaterScreens> | null = null;

  /** Starts the fetch once; a failed fetch is tried again on the next call. */
  load(): Promise<LaterScreens> {
    this.#loading ??= import('./laterScreens').then(
      (m) => (this.screens = m),
      (e: unknown) => {
        this.#loading = null;
        throw e;
      },
    );
    return this.#loading;
  }
}

export const screenChunk = new ScreenChunk();

/**
 * Loads the chunk after the first frame that draws text: the splash's, once its
 * fonts are in (`textShown` resolves then), or the first frame of any other
 * first screen.
 */
export function loadAfterFirstText(
  first: Screen,
  textShown: Promise<void>,
  frame: (run: () => void) => void,
  load: () => Promise<unknown> = () => screenChunk.load(),
): void {
  const start = () => {
    load().catch((e: unknown) => console.error('screen chunk failed to load:', e));
  };
  if (first === 'splash') void textShown.then(() => frame(start));
  else frame(start);
}
