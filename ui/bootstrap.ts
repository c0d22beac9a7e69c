// Page start: ask the host system once and have the language's texts in place, mount the root, start the idle lock
// and the lock shortcut, then keep the dark start-screen background in step with what is shown.

import { mount } from 'svelte';
import AppRoot from './AppRoot.svelte';
import { watchDarkScreens } from './app/pageWatchers';
import { probeHostOs } from './lib/platform/platform';
import { autoLockWatcher } from './stores/autoLock.svelte';
import { languageStore } from './stores/language.svelte';
import { lockShortcut } from './stores/lock';

export async function appBootstrap(doc: Document = document): Promise<void> {
  await Promise.all([probeHostOs(), languageStore.ready]);
  const target = doc.getElementById('app');
  if (!target) throw new Error('#app container missing');
  mount(AppRoot, { target });
  // Both live as long as the page.
  autoLockWatcher();
  lockShortcut();
  watchDarkScreens(target, doc);
}
