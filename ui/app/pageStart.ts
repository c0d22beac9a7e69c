// How the page was loaded, from its address: a plain start, at a lock (it
// opens at the login screen, without the splash screen), or ahead of the
// next lock, beneath the page shown. A page loaded ahead runs nothing until
// the shell shows it: the rest of the page, whose stores read what is stored
// as they are made, is only then brought in, so it opens with what the page
// before it left. It sends no command until then. Nothing here imports a store.

declare global {
  interface Window {
    /**
     * Set while a page loaded ahead waits: starts it with the session's kept
     * state (JSON of [key, value] pairs) and answers once its login form is drawn.
     */
    __KELVO_SHOW__?: (kept?: string) => Promise<boolean>;
  }
}

export type PageStart = 'fresh' | 'locked' | 'prepared';

export function pageStart(hash: string): PageStart {
  if (hash === '#locked') return 'locked';
  if (hash === '#prepared') return 'prepared';
  return 'fresh';
}

/** Longest wait for the login form before the shell is told the page is shown anyway. */
export const SHOW_LIMIT_MS = 700;

/** The state of this program start the page keeps in session storage; never a secret. */
const KEPT_PREFIX = 'kelvo.';

const FORM = '#login-unlock, #login-new';

type PageWindow = Pick<Window, 'location' | 'history' | 'sessionStorage' | '__KELVO_SHOW__'>;

export interface HoldDeps {
  win: PageWindow;
  /** The login form drawn ready for typing, or `limitMs` passed. */
  formDrawn: (limitMs: number) => Promise<void>;
  /** Loads the login screen's faces while the page waits. */
  warmFonts: () => void;
}

/** The ending has done its work: a reload later is a start like any other. */
export function forgetStart(win: Pick<Window, 'location' | 'history'>): void {
  win.history.replaceState(null, '', win.location.pathname + win.location.search);
}

function restoreKept(storage: Storage, kept: string | undefined): void {
  if (!kept) return;
  try {
    const pairs: unknown = JSON.parse(kept);
    if (!Array.isArray(pairs)) return;
    for (const pair of pairs) {
      if (!Array.isArray(pair) || typeof pair[0] !== 'string' || typeof pair[1] !== 'string') continue;
      if (pair[0].startsWith(KEPT_PREFIX)) storage.setItem(pair[0], pair[1]);
    }
  } catch {
    // Unreadable or no storage: the page starts without it.
  }
}

function formDrawn(limitMs: number): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      mo.disconnect();
      clearTimeout(timer);
      resolve();
    };
    const check = () => {
      const el = document.querySelector<HTMLInputElement>(FORM);
      if (el === null || el.disabled) return;
      mo.disconnect();
      // A timer queued from a frame callback runs once that frame is drawn.
      requestAnimationFrame(() => setTimeout(finish, 0));
    };
    const mo = new MutationObserver(check);
    const timer = setTimeout(finish, limitMs);
    mo.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
    check();
  });
}

function warmFonts(): void {
  const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
  if (!fonts || typeof fonts.load !== 'function') return;
  for (const font of ['500 30px Geist', '600 16px Geist', '10px "Geist Mono"', 'italic 22px Fraunces']) {
    fonts.load(font, 'Kelvo').catch(() => undefined);
  }
}

// The page's own record of its start, read by the benchmarks.
export function mark(name: string): void {
  if (typeof performance !== 'undefined' && typeof performance.mark === 'function') performance.mark(name);
}

const liveDeps = (): HoldDeps => ({ win: window, formDrawn, warmFonts });

/** Waits, running nothing, until the shell shows this page; then `start`s it. */
export function holdUntilShown(start: () => Promise<void>, deps: HoldDeps = liveDeps()): void {
  const { win } = deps;
  deps.warmFonts();
  win.__KELVO_SHOW__ = async (kept?: string) => {
    win.__KELVO_SHOW__ = undefined;
    mark('page:shown');
    restoreKept(win.sessionStorage, kept);
    forgetStart(win);
    const drawn = deps.formDrawn(SHOW_LIMIT_MS);
    start().catch((e: unknown) => console.error(e));
    await drawn;
    return true;
  };
}
