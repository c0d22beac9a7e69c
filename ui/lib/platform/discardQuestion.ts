// The question a form asks before typed input is dropped.

import { translate } from '../i18n/translate';
import type { UiKey } from '../../locales/en';
import { askDialog, type AskDialogOptions } from './shell';

export type AskFn = (message: string, options: AskDialogOptions) => Promise<boolean>;

/** True when the user agrees to discard; without an answer the form stays, so nothing typed is lost. */
export async function askToDiscard(bodyKey: UiKey, titleKey: UiKey, ask: AskFn = askDialog): Promise<boolean> {
  try {
    return await ask(translate(bodyKey), {
      title: translate(titleKey),
      kind: 'warning',
      okLabel: translate('common.discard'),
      cancelLabel: translate('common.keepEditing'),
    });
  } catch (e) {
    console.error('discard question failed', e);
    return false;
  }
}
