// Which screen is shown, with an in-app back stack, vetoing back guards and a
// single synthetic history entry so the system back gesture steps back in-app.

export const screens = [
  'splash',
  'onboarding',
  'login',
  'home',
  'list',
  'detail',
  'new',
  'edit',
  'gen',
  'master',
  'settings',
  'audit',
  'notes',
  'note-detail',
  'new-note',
  'edit-note',
  'sync',
  'merge',
  'export',
  'help',
  'privacy',
  'categories',
  'accessibility',
] as const;

export type Screen = (typeof screens)[number];

export const rootScreens: ReadonlySet<Screen> = new Set<Screen>(['splash', 'onboarding', 'login', 'home']);

/** The record a screen shows: an entry or a note. */
export interface NavItem {
  readonly id: string;
}

export type PickPassword = (password: string) => void;

/** Answers true to allow a step back, false to refuse it. */
export type BackGuard = () => boolean | Promise<boolean>;

export interface GoOptions {
  replace?: boolean;
}

interface StackRecord {
  screen: Screen;
  item: NavItem | null;
}

type StepOutcome = 'cancelled' | 'applied' | 'noop';

/** The parts of the window the store uses; absent outside a browser. */
export interface NavWindow {
  history: Pick<History, 'pushState' | 'back'>;
  addEventListener(type: 'popstate', listener: () => void): void;
}

export const HISTORY_STATE = Object.freeze({ kelvo: true });

export class NavStore {
  // Raw state: items are vault records compared by identity, functions are not proxied.
  screen = $state.raw<Screen>('splash');
  item = $state.raw<NavItem | null>(null);
  previousScreen = $state.raw<Screen | null>(null);
  onPickPassword = $state.raw<PickPassword | null>(null);
  formPickPwd = $state.raw<PickPassword | null>(null);

  #stack = $state.raw<readonly StackRecord[]>([]);
  #guards = new Set<BackGuard>();
  #win: NavWindow | null;
  #entryPresent = false;
  #waiting: Array<(taken: boolean) => void> = [];

  constructor(win: NavWindow | null) {
    this.#win = win;
    win?.addEventListener('popstate', () => void this.#onHistoryBack());
  }

  get canStepBack(): boolean {
    return this.#stack.length > 0 || !rootScreens.has(this.screen);
  }

  /** Depth of the back stack (read-only view for layouts and tests). */
  get stackDepth(): number {
    return this.#stack.length;
  }

  go(screen: Screen, item: NavItem | null = null, options?: GoOptions): void {
    this.previousScreen = screen === 'gen' ? this.screen : null;
    this.#stack = options?.replace ? [] : [...this.#stack, { screen: this.screen, item: this.item }];
    this.screen = screen;
    if (item !== null) this.item = item;
    if (screen !== 'gen') this.onPickPassword = null;
    this.#ensureHistoryEntry();
  }

  openGenerator(pick: PickPassword | null): void {
    this.previousScreen = this.screen;
    this.onPickPassword = pick;
    this.#stack = [...this.#stack, { screen: this.screen, item: this.item }];
    this.screen = 'gen';
    this.#ensureHistoryEntry();
  }

  registerBackGuard(guard: BackGuard): () => void {
    // A wrapper, so registering the same function twice still yields two removable guards.
    const entry: BackGuard = () => guard();
    this.#guards.add(entry);
    return () => {
      this.#guards.delete(entry);
    };
  }

  back(): Promise<boolean> {
    if (!this.canStepBack) return Promise.resolve(false);
    if (this.#win && this.#entryPresent) {
      return new Promise((resolve) => {
        // One history move answers every waiting caller; a second move would
        // consume the fresh entry pushed after the first step.
        const first = this.#waiting.length === 0;
        this.#waiting.push(resolve);
        if (first) this.#win!.history.back();
      });
    }
    return this.#step().then((outcome) => {
      this.#ensureHistoryEntry();
      return outcome === 'applied';
    });
  }

  /**
   * Asks the back guards in registration order, on a snapshot of the set;
   * the first refusal ends the round. Also used before the window closes.
   */
  async guardsAllowLeaving(): Promise<boolean> {
    for (const guard of [...this.#guards]) {
      let allowed: boolean;
      try {
        allowed = await guard();
      } catch (e) {
        // A failed guard counts as a refusal: unsaved changes are never dropped silently.
        console.error('back guard failed', e);
        allowed = false;
      }
      if (!allowed) return false;
    }
    return true;
  }

  async #step(): Promise<StepOutcome> {
    if (!(await this.guardsAllowLeaving())) return 'cancelled';
    const record = this.#stack.at(-1);
    if (record) {
      this.#stack = this.#stack.slice(0, -1);
      this.screen = record.screen;
      this.item = record.item;
    } else if (rootScreens.has(this.screen)) {
      return 'noop';
    } else {
      this.screen = 'home';
      this.item = null;
    }
    this.onPickPassword = null;
    this.previousScreen = null;
    return 'applied';
  }

  async #onHistoryBack(): Promise<void> {
    this.#entryPresent = false;
    const outcome = await this.#step();
    this.#ensureHistoryEntry();
    const waiting = this.#waiting;
    this.#waiting = [];
    for (const resolve of waiting) resolve(outcome === 'applied');
  }

  #ensureHistoryEntry(): void {
    if (!this.#win || !this.canStepBack || this.#entryPresent) return;
    this.#win.history.pushState(HISTORY_STATE, '');
    this.#entryPresent = true;
  }
}

export const navStore = new NavStore(typeof window === 'undefined' ? null : window);
