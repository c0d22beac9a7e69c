// Per-device display preferences: a text size factor and reduced motion. They
// apply before any vault is open, so they live in local storage, not the vault.

import { browserStorage } from '../lib/platform/storage';

export const ACCESSIBILITY_KEY = 'kelvo.accessibility';
export const textScaleMin = 0.9;
export const textScaleMax = 1.2;
export const textScaleStep = 0.05;
const REDUCED_QUERY = '(prefers-reduced-motion: reduce)';

export interface AccessibilityPrefs {
  textScale: number;
  reduceMotion: boolean;
}

export const accessibilityDefaults: Readonly<AccessibilityPrefs> = Object.freeze({ textScale: 1, reduceMotion: false });

/** Clamped, snapped to the 0.05 grid from the minimum, and rid of float noise. */
export function normalizeTextScale(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 1;
  const clamped = Math.min(textScaleMax, Math.max(textScaleMin, value));
  const snapped = textScaleMin + Math.floor((clamped - textScaleMin) / textScaleStep + 0.5 + 1e-9) * textScaleStep;
  return Math.round(snapped * 100) / 100;
}

export function readAccessibilityPrefs(text: string): AccessibilityPrefs {
  if (!text) return { ...accessibilityDefaults };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ...accessibilityDefaults };
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { ...accessibilityDefaults };
  const v = value as Record<string, unknown>;
  return { textScale: normalizeTextScale(v.textScale), reduceMotion: typeof v.reduceMotion === 'boolean' ? v.reduceMotion : false };
}

export interface AccessibilityEnv {
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
  matchMedia?: (query: string) => Pick<MediaQueryList, 'matches'>;
  root?: HTMLElement;
}

function systemReducesMotion(env: AccessibilityEnv): boolean {
  try {
    return env.matchMedia?.(REDUCED_QUERY).matches === true;
  } catch {
    return false;
  }
}

function initialPrefs(env: AccessibilityEnv): AccessibilityPrefs {
  let stored: string | null;
  try {
    if (!env.storage) return { ...accessibilityDefaults };
    stored = env.storage.getItem(ACCESSIBILITY_KEY);
  } catch {
    return { ...accessibilityDefaults };
  }
  // Nothing stored yet: the system's wish decides, at every start, until the user chooses.
  if (stored === null) return { ...accessibilityDefaults, reduceMotion: systemReducesMotion(env) };
  return readAccessibilityPrefs(stored);
}

export class AccessibilityStore {
  #prefs = $state.raw<AccessibilityPrefs>({ ...accessibilityDefaults });
  #env: AccessibilityEnv;

  constructor(env: AccessibilityEnv = {}) {
    this.#env = env;
    this.#prefs = initialPrefs(env);
    this.#apply();
  }

  get textScale(): number {
    return this.#prefs.textScale;
  }
  get reduceMotion(): boolean {
    return this.#prefs.reduceMotion;
  }
  get canIncrement(): boolean {
    return this.#prefs.textScale < textScaleMax - 1e-9;
  }
  get canDecrement(): boolean {
    return this.#prefs.textScale > textScaleMin + 1e-9;
  }

  setTextScale(value: number): void {
    const next = normalizeTextScale(value);
    if (next !== this.#prefs.textScale) this.#commit({ ...this.#prefs, textScale: next });
  }
  increment(): void {
    this.setTextScale(this.#prefs.textScale + textScaleStep);
  }
  decrement(): void {
    this.setTextScale(this.#prefs.textScale - textScaleStep);
  }
  setReduceMotion(flag: boolean): void {
    if (flag !== this.#prefs.reduceMotion) this.#commit({ ...this.#prefs, reduceMotion: flag });
  }
  toggleReduceMotion(): void {
    this.setReduceMotion(!this.#prefs.reduceMotion);
  }
  reset(): void {
    // Already the defaults: writing them would stop following the system's reduced-motion wish.
    if (this.isDefault) return;
    this.#commit({ ...accessibilityDefaults });
  }

  /** True while the preferences equal the defaults exactly. */
  get isDefault(): boolean {
    return this.#prefs.textScale === accessibilityDefaults.textScale && this.#prefs.reduceMotion === accessibilityDefaults.reduceMotion;
  }

  #commit(prefs: AccessibilityPrefs): void {
    this.#prefs = { textScale: prefs.textScale, reduceMotion: prefs.reduceMotion };
    try {
      this.#env.storage?.setItem(ACCESSIBILITY_KEY, JSON.stringify(this.#prefs));
    } catch {
      // the change still holds for this page life
    }
    this.#apply();
  }

  #apply(): void {
    const root = this.#env.root;
    if (!root) return;
    root.style.setProperty('--text-scale', String(this.#prefs.textScale));
    if (this.#prefs.reduceMotion) root.setAttribute('data-reduce-motion', '');
    else root.removeAttribute('data-reduce-motion');
  }
}

function browserEnv(): AccessibilityEnv {
  if (typeof window === 'undefined') return {};
  return {
    storage: browserStorage(),
    matchMedia: typeof window.matchMedia === 'function' ? (q) => window.matchMedia(q) : undefined,
    root: typeof document === 'undefined' ? undefined : document.documentElement,
  };
}

export const accessibilityStore = new AccessibilityStore(browserEnv());
