// The bridge goes first: the shell may call window.__KELVO_IPC__ as soon as the script runs.
import './lib/platform/ipc';
import './app.css';
// Stores in their start-up order; each module creates its store as it is evaluated.
import './stores/nav.svelte';
import './stores/viewport.svelte';
import './stores/favicons.svelte';
// The theme store paints the root before anything mounts.
import './stores/theme.svelte';
import './stores/biometric.svelte';
import './lib/i18n/languages';
import './stores/language.svelte';
import './stores/vault.svelte';
import './stores/settings.svelte';
// Only while WebDriver drives the page.
import './app/driverHooks';
import './app/formShownProbe';
// Text size and reduced motion apply before anything mounts.
import './stores/accessibility.svelte';
import './stores/generatorPrefs.svelte';
// The shell asks these before the window closes.
import './app/nativeHooks';
import { appBootstrap } from './bootstrap';
import { layoutModeWatcher, viewportSizer } from './app/pageWatchers';

viewportSizer();
void appBootstrap().catch((e: unknown) => console.error(e));
// Runs before the root mounts, so the layout's body classes are already in place.
layoutModeWatcher();
