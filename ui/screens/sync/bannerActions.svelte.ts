// The vanished-copy banners' two actions, shared by the home and list-column
// forms: one action at a time, and a failure shown as the banner's sentence
// when the error is no interface text.
import { translate, translateBackendError } from '../../lib/i18n/translate';
import { vaultStore } from '../../stores/vault.svelte';

export type VanishedAction = 'recreate' | 'stop';

export class VanishedBannerState {
  pending = $state<VanishedAction | null>(null);
  errorText = $state('');

  async #run(action: VanishedAction, run: () => Promise<void>, fallbackKey: string): Promise<void> {
    if (this.pending !== null) return;
    this.pending = action;
    this.errorText = '';
    try {
      await run();
    } catch (e) {
      this.errorText = translateBackendError(e, translate(fallbackKey));
    } finally {
      this.pending = null;
    }
  }

  recreate(): Promise<void> {
    return this.#run('recreate', () => vaultStore.recreateRemoteVault(), 'home.remoteVanished.errorRecreate');
  }

  stop(): Promise<void> {
    return this.#run('stop', () => vaultStore.stopSyncing(), 'home.remoteVanished.errorStop');
  }

  dismiss(): void {
    if (this.pending === null) vaultStore.dismissRemoteVanished();
  }
}
