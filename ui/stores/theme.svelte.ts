// Light, dark or the desktop's own scheme, kept per device. The whole palette
// switches on one attribute of the root element, so applying is cheap and is
// done before anything is mounted.

import { watchQuery } from './viewport.svelte';
import { browserStorage } from '../lib/platform/storage';
import { isThemeChoice, type ThemeChoice } from '../lib/model/theme';

export const THEME_KEY = 'kelvo.theme';
export const DARK_QUERY = '(prefers-color-scheme: dark)';

interface NavBarBridge {
  setDark?: (dark: boolean) => void;
}

declare global {
  interface Window {
    KelvoNavBarBridge?: NavBarBridge;
  }
}

export interface ThemeEnv {
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
  matchMedia?: (query: string) => MediaQueryList;
  root?: HTMLElement;
  bridge?: () => NavBarBridge | undefined;
}

export function applyDarkState(dark: boolean, env: Pick<ThemeEnv, 'root' | 'bridge'>): void {
  if (!env.root) return;
  if (dark) env.root.setAttribute('data-theme', 'dark');
  else env.root.removeAttribute('data-theme');
  const bridge = env.bridge?.();
  if (typeof bridge?.setDark === 'function') bridge.setDark(dark);
}

function readChoice(storage: ThemeEnv['storage']): ThemeChoice {
  try {
    const stored = storage?.getItem(THEME_KEY);
    return isThemeChoice(stored) ? stored : 'system';
  } catch {
    return 'system';
  }
}

export class ThemeStore {
  choice = $state<ThemeChoice>('system');
  systemDark = $state(false);
  readonly isDark = $derived(this.choice === 'dark' || (this.choice === 'system' && this.systemDark));
  #env: ThemeEnv;

  constructor(env: ThemeEnv) {
    this.#env = env;
    this.choice = readChoice(env.storage);
    const list = env.matchMedia?.(DARK_QUERY);
    this.systemDark = list?.matches ?? false;
    this.#apply();
    if (list) {
      watchQuery(list, () => {
        this.systemDark = list.matches;
        this.#apply();
      });
    }
  }

  setChoice(choice: ThemeChoice): void {
    if (choice === this.choice) return;
    this.choice = choice;
    try {
      this.#env.storage?.setItem(THEME_KEY, choice);
    } catch {
      // Storage full or unavailable: the choice still holds for this page life.
    }
    this.#apply();
  }

  /** The vault's stored theme; anything but the three choices is ignored. */
  adoptFromVault(value: unknown): void {
    if (isThemeChoice(value)) this.setChoice(value);
  }

  #apply(): void {
    applyDarkState(this.isDark, this.#env);
  }
}

function browserEnv(): ThemeEnv {
  if (typeof window === 'undefined') return {};
  return {
    storage: browserStorage(),
    matchMedia: typeof window.matchMedia === 'function' ? (q) => window.matchMedia(q) : undefined,
    root: typeof document === 'undefined' ? undefined : document.documentElement,
    bridge: () => window.KelvoNavBarBridge,
  };
}

export const themeStore = new ThemeStore(browserEnv());
