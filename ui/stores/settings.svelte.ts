// The settings the settings screens show, one switch each: most live in the
// vault (and are saved with it), the theme and the biometric choice on this device.

import type { ThemeChoice } from '../lib/model/theme';
import { configureClipboard } from '../lib/platform/clipboard';
import { biometricPreference } from './biometric.svelte';
import { themeStore } from './theme.svelte';
import { vaultStore, type VaultStore } from './vault.svelte';

/** One setting as the facade shows it: read from where it lives, written through its owner. */
interface Accessor<T> {
  get(): T;
  set(value: T): void;
}

type Accessed<A> = { -readonly [K in keyof A]: A[K] extends Accessor<infer T> ? T : never };

/** An object whose properties read and write through the accessors. */
function accessed<A extends Record<string, { get(): unknown; set(value: never): void }>>(accessors: A): Accessed<A> {
  const facade = {};
  for (const [key, { get, set }] of Object.entries(accessors)) Object.defineProperty(facade, key, { get, set, enumerable: true });
  return facade as Accessed<A>;
}

export function createSettingsFacade(store: VaultStore) {
  // A switch kept in the vault's settings and written as it is.
  const vaultSwitch = (key: 'clearClipboard' | 'autoLock' | 'warnUpdates'): Accessor<boolean> => ({
    get: () => store.settings[key],
    set: (v) => store.setSetting(key, v),
  });
  return accessed({
    clearClipboard: vaultSwitch('clearClipboard'),
    autoLock: vaultSwitch('autoLock'),
    warnUpdates: vaultSwitch('warnUpdates'),
    checkBreaches: { get: () => store.settings.checkBreaches, set: (v: boolean) => store.setCheckBreachesEnabled(v) },
    fetchFavicons: { get: () => store.settings.fetchFavicons, set: (v: boolean) => store.setFetchFaviconsEnabled(v) },
    theme: {
      get: (): ThemeChoice => themeStore.choice,
      set: (v: ThemeChoice) => {
        themeStore.setChoice(v);
        if (store.unlocked) store.setSetting('theme', v);
      },
    },
    bio: { get: () => biometricPreference.intended, set: (v: boolean) => biometricPreference.setIntended(v) },
  });
}

export type SettingsFacade = ReturnType<typeof createSettingsFacade>;
export const settingsFacade = createSettingsFacade(vaultStore);
// Copies read the vault's clearing setting at the moment they are made.
configureClipboard({ clearClipboard: () => vaultStore.unlocked && settingsFacade.clearClipboard });
