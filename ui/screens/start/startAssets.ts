// What the login and first-run screens draw first, made ready before they
// show (during the splash screen, or while a page waits for a lock), so they
// open complete.

import logoUrl from '../../assets/kelvo-logo.png';
import type { PaintAssets } from '../../lib/platform/firstPaint';
import { translate } from '../../lib/i18n/translate';
import { uiLanguages } from '../../lib/i18n/languages';
import { languageStore } from '../../stores/language.svelte';

/**
 * Longest wait for the bundled fonts and images before showing a screen
 * anyway. On a busy machine their first loads can take longer than half a
 * second; the web view itself hides a loading font's text for up to 3 s, so
 * showing a screen sooner would only show it without its texts and logo.
 */
export const ASSETS_LIMIT_MS = 3000;

export function nextScreenAssets(): PaintAssets {
  const flag = uiLanguages.find((l) => l.code === languageStore.lang)?.flag;
  const texts = [translate('login.unlock.title'), translate('onboarding.lede'), translate('common.brandTagline')].join(' ');
  return {
    fonts: [
      ['500 30px Geist', texts],
      ['10px "Geist Mono"', texts],
      ['italic 22px Fraunces', `${translate('login.unlock.greeting')} ${translate('login.setup.greeting')}`],
    ],
    // The logo these screens show: decoded and kept, their first frame has it.
    images: flag ? [logoUrl, flag] : [logoUrl],
  };
}
