// Document-level markers kept in step with the window: app height variables,
// the desktop-layout body classes, and the dark background of the start screens.

import { themeStore } from '../stores/theme.svelte';
import { viewportStore, type ViewportStore } from '../stores/viewport.svelte';
import { watchQuery, DESKTOP_WIDE_QUERY, TABLET_QUERY, WIDE_QUERY } from '../stores/viewport.svelte';

/** An on-screen keyboard shrinks the visual viewport by more than this. */
const KEYBOARD_MIN_PX = 80;

export function sizeViewport(win: Window = window): void {
  const root = win.document.documentElement;
  const inner = win.innerHeight;
  const vv = win.visualViewport;
  const height = vv && inner - vv.height > KEYBOARD_MIN_PX ? vv.height : inner;
  root.style.setProperty('--app-height', `${height}px`);
  if (inner > 0 && inner < win.screen.height - 10) root.style.setProperty('--safe-bottom', '0px');
  else root.style.removeProperty('--safe-bottom');
}

export function viewportSizer(win: Window = window): void {
  const run = () => sizeViewport(win);
  run();
  win.requestAnimationFrame?.(run);
  win.visualViewport?.addEventListener('resize', run);
  win.visualViewport?.addEventListener('scroll', run);
  win.addEventListener('resize', run);
  win.addEventListener('orientationchange', run);
  // A no-op passive listener, so touch handling in the web view stays responsive.
  win.document.addEventListener('touchstart', () => {}, { passive: true });
}

export function applyLayoutMode(body: HTMLElement, viewport: Pick<ViewportStore, 'usesShell' | 'isDesktop'>): void {
  body.classList.toggle('desktop-mode', viewport.usesShell);
  body.classList.toggle('shell-compact', viewport.usesShell && !viewport.isDesktop);
}

export function layoutModeWatcher(win: Window = window, viewport: ViewportStore = viewportStore): void {
  const run = () => applyLayoutMode(win.document.body, viewport);
  run();
  if (typeof win.matchMedia !== 'function') return;
  // The store updates itself on the same queries; its listeners were installed first.
  for (const q of [WIDE_QUERY, DESKTOP_WIDE_QUERY, TABLET_QUERY]) watchQuery(win.matchMedia(q), run);
}

const DARK_SCREENS = '.screen.onboarding, .screen.login, .screen.splash';

export function darkScreenWatcher(doc: Document = document): void {
  const dark = doc.querySelector(DARK_SCREENS) !== null;
  doc.documentElement.classList.toggle('dark-bg', dark);
  const bridge = doc.defaultView?.KelvoNavBarBridge;
  if (typeof bridge?.setDark === 'function') bridge.setDark(dark || themeStore.isDark);
}

/** Runs the dark-screen check now and on every change below `app` and of the theme attribute. */
export function watchDarkScreens(app: HTMLElement, doc: Document = document): void {
  darkScreenWatcher(doc);
  const run = () => darkScreenWatcher(doc);
  new MutationObserver(run).observe(app, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  new MutationObserver(run).observe(doc.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
}
