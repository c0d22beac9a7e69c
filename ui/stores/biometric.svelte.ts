// The per-device wish to unlock with biometrics, kept in local storage as
// {"enabled": boolean}. Anything else stored there reads as no intent.

import { browserStorage } from '../lib/platform/storage';

export const BIOMETRIC_KEY = 'kelvo.biometric';

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem' | 'removeItem'>;

function readIntent(storage: Storage | undefined): boolean | null {
  try {
    const text = storage?.getItem(BIOMETRIC_KEY);
    if (!text) return null;
    const value: unknown = JSON.parse(text);
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
    const enabled = (value as { enabled?: unknown }).enabled;
    return typeof enabled === 'boolean' ? enabled : null;
  } catch {
    return null;
  }
}

export class BiometricPreference {
  #intent = $state<boolean | null>(null);
  #storage: Storage | undefined;

  constructor(storage: Storage | undefined) {
    this.#storage = storage;
    this.#intent = readIntent(storage);
  }

  get intended(): boolean {
    return this.#intent ?? false;
  }

  get isSet(): boolean {
    return this.#intent !== null;
  }

  setIntended(value: boolean): void {
    if (this.#intent === value) return;
    this.#intent = value;
    try {
      this.#storage?.setItem(BIOMETRIC_KEY, JSON.stringify({ enabled: value }));
    } catch {
      // Storage write failures are ignored.
    }
  }

  clear(): void {
    if (this.#intent === null) return;
    this.#intent = null;
    try {
      this.#storage?.removeItem(BIOMETRIC_KEY);
    } catch {
      // As above.
    }
  }
}

export const biometricPreference = new BiometricPreference(browserStorage());
