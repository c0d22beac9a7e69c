// The settings the settings screens show, one switch each: most live in the
// vault (and are saved with it), the theme and the biometric choice on this device.

import type { ThemeChoice } from '../lib/model/theme';
import { configureClipboard } from '../lib/platform/clipboard';
import { biometricPreference } from './biometric.svelte';
import { themeStore } from './theme.svelte';
import { vaultStore, type VaultStore } from './vault.svelte';

export function createSettingsFacade(store: VaultStore) {
  return {
    get clearClipboard() {
      return store.settings.clearClipboard;
    },
    set clearClipboard(v: boolean) {
      store.setSetting('clearClipboard', v);
    },
    get autoLock() {
      return store.settings.autoLock;
    },
    set autoLock(v: boolean) {
      store.setSetting('autoLock', v);
    },
    get warnUpdates() {
      return store.settings.warnUpdates;
    },
    set warnUpdates(v: boolean) {
      store.setSetting('warnUpdates', v);
    },
    get checkBreaches() {
      return store.settings.checkBreaches;
    },
    set checkBreaches(v: boolean) {
      store.setCheckBreachesEnabled(v);
    },
    get fetchFavicons() {
      return store.settings.fetchFavicons;
    },
    set fetchFavicons(v: boolean) {
      store.setFetchFaviconsEnabled(v);
    },
    get theme(): ThemeChoice {
      return themeStore.choice;
    },
    set theme(v: ThemeChoice) {
      themeStore.setChoice(v);
      if (store.unlocked) store.setSetting('theme', v);
    },
    get bio() {
      return biometricPreference.intended;
    },
    set bio(v: boolean) {
      biometricPreference.setIntended(v);
    },
  };
}

export type SettingsFacade = ReturnType<typeof createSettingsFacade>;
export const settingsFacade = createSettingsFacade(vaultStore);
// Copies read the vault's clearing setting at the moment they are made.
configureClipboard({ clearClipboard: () => vaultStore.unlocked && settingsFacade.clearClipboard });
