// The page proper, brought in once it is to start (see pageStart.ts).
// Stores in their start-up order; each module creates its store as it is evaluated.
import '../stores/nav.svelte';
import '../stores/viewport.svelte';
import '../stores/favicons.svelte';
// The theme store paints the root before anything mounts.
import '../stores/theme.svelte';
import '../stores/biometric.svelte';
import '../lib/i18n/languages';
import '../stores/language.svelte';
import '../stores/vault.svelte';
import '../stores/settings.svelte';
// Only while WebDriver drives the page.
import './driverHooks';
// Text size and reduced motion apply before anything mounts.
import '../stores/accessibility.svelte';
import '../stores/generatorPrefs.svelte';
// The shell asks these before the window closes.
import './nativeHooks';
import { appBootstrap } from '../bootstrap';
import { assetsReady } from '../lib/platform/firstPaint';
import { invoke } from '../lib/platform/ipc';
import { ASSETS_LIMIT_MS, nextScreenAssets } from '../screens/start/startAssets';
import { navStore } from '../stores/nav.svelte';
import { layoutModeWatcher, viewportSizer } from './pageWatchers';
import { forgetStart, mark, type PageStart } from './pageStart';

export async function start(kind: PageStart): Promise<void> {
  mark('page:started');
  viewportSizer();
  if (kind !== 'fresh') {
    if (kind === 'locked') forgetStart(window);
    const [exists] = await Promise.all([
      invoke<boolean>('vault_exists').catch(() => false),
      assetsReady(nextScreenAssets(), ASSETS_LIMIT_MS),
    ]);
    // Straight to the login screen, drawn complete at once; without a vault
    // to open, the splash screen routes as at any start.
    if (exists === true) navStore.go('login', null, { replace: true });
  }
  const booted = appBootstrap();
  // Runs before the root mounts, so the layout's body classes are already in place.
  layoutModeWatcher();
  await booted;
}
