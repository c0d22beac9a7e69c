// A window's media queries for a chosen size, pointer and colour scheme, with
// change events when the test changes them. Understands the query forms the
// page uses: (min-|max-)(width|height): Npx joined by "and", any-pointer and
// prefers-color-scheme.

export interface MediaEnv {
  width: number;
  height: number;
  coarse: boolean;
  dark: boolean;
  reducedMotion: boolean;
}

type Listener = (e: { matches: boolean; media: string }) => void;

class FakeQueryList {
  private listeners = new Set<Listener>();
  matches: boolean;

  constructor(
    readonly media: string,
    private readonly env: () => MediaEnv,
    readonly legacyOnly: boolean,
  ) {
    this.matches = evaluate(media, env());
  }

  addEventListener?: (type: 'change', l: Listener) => void = (_t, l) => this.listeners.add(l);
  removeEventListener?: (type: 'change', l: Listener) => void = (_t, l) => this.listeners.delete(l);
  addListener = (l: Listener) => this.listeners.add(l);
  removeListener = (l: Listener) => this.listeners.delete(l);

  refresh(): void {
    const next = evaluate(this.media, this.env());
    if (next === this.matches) return;
    this.matches = next;
    for (const l of [...this.listeners]) l({ matches: next, media: this.media });
  }
}

function evaluate(media: string, env: MediaEnv): boolean {
  return media.split(/\s+and\s+/).every((part) => {
    const m = /^\(\s*([a-z-]+)\s*:\s*([^)]+?)\s*\)$/.exec(part.trim());
    if (!m) throw new Error(`fake media: unsupported query ${media}`);
    const [, feature, value] = m;
    const px = parseFloat(value);
    switch (feature) {
      case 'min-width':
        return env.width >= px;
      case 'max-width':
        return env.width <= px;
      case 'min-height':
        return env.height >= px;
      case 'max-height':
        return env.height <= px;
      case 'any-pointer':
        return value === 'coarse' ? env.coarse : !env.coarse;
      case 'prefers-color-scheme':
        return value === 'dark' ? env.dark : !env.dark;
      case 'prefers-reduced-motion':
        return value === 'reduce' ? env.reducedMotion : !env.reducedMotion;
      default:
        throw new Error(`fake media: unsupported feature ${feature}`);
    }
  });
}

export class FakeMedia {
  env: MediaEnv;
  readonly lists: FakeQueryList[] = [];
  /** Queries made so far, to show which ones a store asked. */
  readonly asked: string[] = [];

  constructor(
    env: Partial<MediaEnv> = {},
    private readonly legacyOnly = false,
  ) {
    this.env = { width: 1280, height: 800, coarse: false, dark: false, reducedMotion: false, ...env };
  }

  readonly matchMedia = (media: string): MediaQueryList => {
    this.asked.push(media);
    const list = new FakeQueryList(media, () => this.env, this.legacyOnly);
    if (this.legacyOnly) {
      list.addEventListener = undefined;
      list.removeEventListener = undefined;
    }
    this.lists.push(list);
    return list as unknown as MediaQueryList;
  };

  set(change: Partial<MediaEnv>): void {
    this.env = { ...this.env, ...change };
    for (const l of this.lists) l.refresh();
  }
}
