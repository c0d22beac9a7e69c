// A button that erases the vault arms only a while after its dialog opened,
// so a click meant for what was there before cannot reach it.
import { onDestroy } from 'svelte';
import { translate } from '../i18n/translate';

/** How long after its dialog opens a button that erases the vault waits to arm. */
export const vaultDeleteArmMs = 3000;

/**
 * Made during a dialog's set-up: `armed` turns true `vaultDeleteArmMs` later,
 * unless `disarm` came first; the wait ends with the dialog.
 */
export class ArmTimer {
  armed = $state(false);
  #timer: ReturnType<typeof setTimeout> | null;

  constructor() {
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.armed = true;
    }, vaultDeleteArmMs);
    onDestroy(() => {
      if (this.#timer !== null) clearTimeout(this.#timer);
    });
  }

  disarm(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.armed = false;
  }
}

/** What a button that erases the vault says, before and while it works. */
export function vaultDeleteLabel(deleting: boolean): string {
  return translate(deleting ? 'settings.delete.modal.deleting' : 'settings.delete.modal.confirm');
}
