// Shared behaviour of every modal dialog: it opens itself as a modal when
// attached, and it never closes itself — Escape and backdrop clicks only tell
// the owner through onClose.

import type { ActionReturn } from 'svelte/action';

export interface ModalActionParams {
  onClose?: () => void;
}

export function modalAction(dialog: HTMLDialogElement, params: ModalActionParams = {}): ActionReturn<ModalActionParams | undefined> {
  let current = params;

  const onCancel = (e: Event) => {
    e.preventDefault();
    current.onClose?.();
  };
  // Only the dialog element itself: the padding around the card acts as backdrop.
  const onClick = (e: MouseEvent) => {
    if (e.target === dialog) current.onClose?.();
  };

  dialog.addEventListener('cancel', onCancel);
  dialog.addEventListener('click', onClick);

  if (!dialog.open) {
    try {
      dialog.showModal();
    } catch {
      // Not connected or already modal elsewhere: the owner still renders it.
    }
  }

  return {
    update(next) {
      current = next ?? {};
    },
    destroy() {
      dialog.removeEventListener('cancel', onCancel);
      dialog.removeEventListener('click', onClick);
      if (dialog.open) dialog.close();
    },
  };
}
