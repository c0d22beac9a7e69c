// What the native side calls in the page around closing the window: first
// whether it may close (a changed form asks its question), then to write what
// is still unsaved.

import { closeQuestion } from '../stores/closeGuard';
import { flushBeforeClose } from '../stores/vault.svelte';

declare global {
  interface Window {
    /** Called by the native side first on a close request; false keeps the window. */
    __KELVO_MAY_CLOSE__?: () => Promise<boolean>;
    __KELVO_FLUSH__?: () => Promise<boolean>;
  }
}

if (typeof window !== 'undefined') {
  window.__KELVO_MAY_CLOSE__ = closeQuestion();
  window.__KELVO_FLUSH__ = () => flushBeforeClose();
}
