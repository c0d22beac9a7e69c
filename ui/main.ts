// The bridge goes first: the shell may call window.__KELVO_IPC__ as soon as the script runs.
import './lib/ipc';
import './app.css';
// Stores in their start-up order; the theme store paints the root before anything mounts.
import './stores/nav';
import './stores/viewport';
import './stores/theme';
import { mount } from 'svelte';
import App from './App.svelte';

const target = document.getElementById('app');
if (!target) throw new Error('#app container missing');

export default mount(App, { target });
