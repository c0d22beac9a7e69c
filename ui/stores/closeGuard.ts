// Before the window closes the native side asks the page whether it may: a
// changed form asks its discard question, exactly as stepping back from it would.

import { navStore, type NavStore } from './nav.svelte';

/**
 * The navigation's back guards, asked as for a step back. A form answers only
 * while it is the current screen, so one covered by the generator is brought
 * back first and asks over itself.
 */
export async function allowClosing(nav: NavStore = navStore): Promise<boolean> {
  if (nav.screen === 'gen' && (nav.previousScreen === 'new' || nav.previousScreen === 'edit')) {
    if (!(await nav.back())) return false;
  }
  return nav.guardsAllowLeaving();
}

/**
 * Answers a function the shell calls on every close request. While one
 * question is open, further requests share its answer instead of asking again.
 */
export function closeQuestion(allowLeaving: () => Promise<boolean> = () => allowClosing()): () => Promise<boolean> {
  let open: Promise<boolean> | null = null;
  return () => {
    open ??= allowLeaving()
      .catch((e: unknown) => {
        // The form stays when its question cannot be asked.
        console.error('close: the question failed', e);
        return false;
      })
      .finally(() => {
        open = null;
      });
    return open;
  };
}
