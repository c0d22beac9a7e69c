// The bridge goes first: the shell may call window.__KELVO_IPC__ as soon as the script runs.
import './lib/ipc';
import './app.css';
// Stores in their start-up order; each module creates its store as it is evaluated.
import './stores/nav';
import './stores/viewport';
import './stores/favicons';
// The theme store paints the root before anything mounts.
import './stores/theme';
import './stores/biometric';
import './lib/languages';
import './stores/language';
import './stores/vault';
// Only while WebDriver drives the page.
import './lib/driverHooks';
// Text size and reduced motion apply before anything mounts.
import './stores/accessibility';
import './stores/generatorPrefs.svelte';
// The shell asks it before the window closes.
import './stores/closeGuard';
import { appBootstrap } from './bootstrap';
import { layoutModeWatcher, viewportSizer } from './lib/pageWatchers';

viewportSizer();
void appBootstrap().catch((e: unknown) => console.error(e));
// Runs before the root mounts, so the layout's body classes are already in place.
layoutModeWatcher();
