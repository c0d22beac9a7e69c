// What the login and first-run screens draw first, made ready before they
// show (during the splash screen, or while a page waits for a lock), so they
// open complete.

import type { PaintAssets } from '../../lib/platform/firstPaint';
import { translate } from '../../lib/i18n/translate';
import { uiLanguages } from '../../lib/i18n/languages';
import { languageStore } from '../../stores/language.svelte';

/** Longest wait for the bundled fonts and images before showing a screen anyway. */
export const ASSETS_LIMIT_MS = 500;

export function nextScreenAssets(): PaintAssets {
  const flag = uiLanguages.find((l) => l.code === languageStore.lang)?.flag;
  const texts = [translate('login.unlock.title'), translate('onboarding.lede'), translate('common.brandTagline')].join(' ');
  return {
    fonts: [
      ['500 30px Geist', texts],
      ['10px "Geist Mono"', texts],
      ['italic 22px Fraunces', `${translate('login.unlock.greeting')} ${translate('login.setup.greeting')}`],
    ],
    images: flag ? [flag] : [],
  };
}
