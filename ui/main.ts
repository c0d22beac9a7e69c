// The bridge goes first: the shell may call window.__KELVO_IPC__ as soon as the script runs.
import './lib/platform/ipc';
import './app.css';
// Only while WebDriver drives the page: when the login form is first drawn.
import './app/formShownProbe';
import { holdUntilShown, pageStart, type PageStart } from './app/pageStart';

// The rest of the page comes in once it is to start; a page loaded ahead of
// a lock waits until it is shown, and then opens as one loaded at a lock.
const boot = (kind: PageStart) => import('./app/start').then((m) => m.start(kind));
const kind = pageStart(location.hash);
if (kind === 'prepared') holdUntilShown(() => boot('locked'));
else void boot(kind).catch((e: unknown) => console.error(e));
