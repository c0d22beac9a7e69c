// Layout mode from three media queries and a touch test taken once: whether
// the window gets the desktop frame, and whether that frame is compact.

export const WIDE_QUERY = '(min-width: 1024px)';
export const DESKTOP_WIDE_QUERY = '(min-width: 1100px)';
export const TABLET_QUERY = '(min-width: 768px) and (max-width: 1023.98px) and (min-height: 700px)';
export const COARSE_QUERY = '(any-pointer: coarse)';

export interface ViewportEnv {
  matchMedia?: (query: string) => MediaQueryList;
  maxTouchPoints?: number;
}

type Legacy = MediaQueryList & { addListener?: (l: () => void) => void };

/** Calls onChange on every change of the query, through whichever listener interface exists. */
export function watchQuery(list: MediaQueryList, onChange: () => void): void {
  if (typeof list.addEventListener === 'function') list.addEventListener('change', onChange);
  else (list as Legacy).addListener?.(onChange);
}

export class ViewportStore {
  wide = $state(false);
  desktopWide = $state(false);
  tablet = $state(false);
  readonly isTouch: boolean;

  get isDesktop(): boolean {
    return this.desktopWide || (this.wide && !this.isTouch);
  }

  get usesShell(): boolean {
    return this.wide || (this.tablet && this.isTouch);
  }

  get isCompact(): boolean {
    return this.usesShell && !this.isDesktop;
  }

  constructor(env: ViewportEnv) {
    const match = env.matchMedia;
    this.isTouch = (env.maxTouchPoints ?? 0) > 0 || (match ? match(COARSE_QUERY).matches : false);
    if (!match) return;

    const lists = [WIDE_QUERY, DESKTOP_WIDE_QUERY, TABLET_QUERY].map((q) => match(q));
    const read = () => {
      [this.wide, this.desktopWide, this.tablet] = lists.map((l) => l.matches);
    };
    read();
    for (const l of lists) watchQuery(l, read);
  }
}

function browserEnv(): ViewportEnv {
  if (typeof window === 'undefined') return {};
  return {
    matchMedia: typeof window.matchMedia === 'function' ? (q) => window.matchMedia(q) : undefined,
    maxTouchPoints: typeof navigator === 'undefined' ? 0 : navigator.maxTouchPoints,
  };
}

export const viewportStore = new ViewportStore(browserEnv());
