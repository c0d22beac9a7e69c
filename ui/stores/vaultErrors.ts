// The errors the vault store and its save and sync parts answer with.

import { translate } from '../lib/i18n/translate';

export function isReauthError(error: unknown): boolean {
  return (
    typeof error === 'string' &&
    (error === 'error.gdrive.authRevoked' ||
      error === 'error.gdrive.notConnectedReauth' ||
      error.startsWith('error.gdrive.tokenRefreshFailedReauth'))
  );
}

/** The failure of a load whose contents have no entry list; the vault is locked again. */
export const contentsRefused = 'error.vault.corrupted';

/** A change refused because the vault is being locked or deleted. Its message is translated. */
export class VaultClosingError extends Error {
  constructor() {
    super(translate('vaultSave.closing'));
    this.name = 'VaultClosingError';
  }
}

/** `lock` refused: the last changes could not be saved. Its message is translated. */
export class UnsavedChangesError extends Error {
  constructor() {
    super(translate('vaultSave.lockBlocked'));
    this.name = 'UnsavedChangesError';
  }
}
