// The generator's separator choices as the views show them, and its copy road.

import { copyWithToast } from '../../lib/platform/clipboard';
import type { SeparatorId } from '../../lib/model/generator';
import { translate } from '../../lib/i18n/translate';

export interface SeparatorOption {
  id: SeparatorId;
  label: string;
}

export const separatorOptions: readonly SeparatorOption[] = [
  { id: 'hyphen', label: '-' },
  { id: 'underscore', label: '_' },
  { id: 'comma', label: ',' },
  { id: 'dot', label: '.' },
  { id: 'space', label: '␣' },
];

/** Copies the password and hands `show` the text that says what happened: copied, or failed. */
export function copyGeneratedPassword(password: string, show: (text: string) => void): Promise<void> {
  return copyWithToast(password, translate('gen.toast.copied'), translate('common.copyFailed'), show);
}

/** The openers whose password becomes a master password: nothing of theirs may reach the clipboard. */
export function generatorMayCopy(previousScreen: string | null): boolean {
  return previousScreen !== 'login' && previousScreen !== 'master';
}
