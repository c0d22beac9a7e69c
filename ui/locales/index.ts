// The seven interface-text tables, keyed by language code.

import type { UiLanguage } from '../lib/i18n/languages';
import { de } from './de';
import { en } from './en';
import { es } from './es';
import { fr } from './fr';
import { pt } from './pt';
import { ru } from './ru';
import { sv } from './sv';
import type { UiKey, UiTable } from './types';

export type { UiKey, UiTable };

export const uiStringTables: Record<UiLanguage, UiTable> = { en, fr, es, pt, sv, de, ru };
