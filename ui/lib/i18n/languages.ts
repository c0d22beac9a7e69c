// The interface languages in picker order, each with a country flag that
// follows the user's region where that region has its own variant.

import at from 'flag-icons/flags/4x3/at.svg';
import ar from 'flag-icons/flags/4x3/ar.svg';
import au from 'flag-icons/flags/4x3/au.svg';
import be from 'flag-icons/flags/4x3/be.svg';
import br from 'flag-icons/flags/4x3/br.svg';
import ca from 'flag-icons/flags/4x3/ca.svg';
import ch from 'flag-icons/flags/4x3/ch.svg';
import cl from 'flag-icons/flags/4x3/cl.svg';
import co from 'flag-icons/flags/4x3/co.svg';
import de from 'flag-icons/flags/4x3/de.svg';
import es from 'flag-icons/flags/4x3/es.svg';
import fi from 'flag-icons/flags/4x3/fi.svg';
import fr from 'flag-icons/flags/4x3/fr.svg';
import gb from 'flag-icons/flags/4x3/gb.svg';
import ie from 'flag-icons/flags/4x3/ie.svg';
import inFlag from 'flag-icons/flags/4x3/in.svg';
import li from 'flag-icons/flags/4x3/li.svg';
import lu from 'flag-icons/flags/4x3/lu.svg';
import mx from 'flag-icons/flags/4x3/mx.svg';
import nz from 'flag-icons/flags/4x3/nz.svg';
import pe from 'flag-icons/flags/4x3/pe.svg';
import pt from 'flag-icons/flags/4x3/pt.svg';
import ru from 'flag-icons/flags/4x3/ru.svg';
import se from 'flag-icons/flags/4x3/se.svg';
import us from 'flag-icons/flags/4x3/us.svg';
import ve from 'flag-icons/flags/4x3/ve.svg';
import za from 'flag-icons/flags/4x3/za.svg';

export const uiLanguageCodes = ['en', 'fr', 'es', 'pt', 'sv', 'de', 'ru'] as const;
export type UiLanguage = (typeof uiLanguageCodes)[number];

export function isUiLanguage(value: unknown): value is UiLanguage {
  return typeof value === 'string' && (uiLanguageCodes as readonly string[]).includes(value);
}

export interface LanguageOption {
  code: UiLanguage;
  nativeLabel: string;
  flag: string;
}

export const dateLocales: Record<UiLanguage, string> = {
  en: 'en-US',
  fr: 'fr-FR',
  es: 'es-ES',
  pt: 'pt-PT',
  sv: 'sv-SE',
  de: 'de-DE',
  ru: 'ru-RU',
};

interface LanguageRow {
  code: UiLanguage;
  nativeLabel: string;
  flag: string;
  regional: Record<string, string>;
}

const languageRows: readonly LanguageRow[] = [
  {
    code: 'en',
    nativeLabel: 'English',
    flag: gb,
    regional: { US: us, GB: gb, CA: ca, AU: au, IE: ie, NZ: nz, ZA: za, IN: inFlag },
  },
  { code: 'fr', nativeLabel: 'Français', flag: fr, regional: { FR: fr, CA: ca, BE: be, CH: ch, LU: lu } },
  {
    code: 'es',
    nativeLabel: 'Español',
    flag: es,
    regional: { ES: es, MX: mx, AR: ar, CO: co, CL: cl, PE: pe, VE: ve },
  },
  { code: 'pt', nativeLabel: 'Português', flag: pt, regional: { BR: br, PT: pt } },
  { code: 'sv', nativeLabel: 'Svenska', flag: se, regional: { SE: se, FI: fi } },
  { code: 'de', nativeLabel: 'Deutsch', flag: de, regional: { DE: de, AT: at, CH: ch, LI: li } },
  { code: 'ru', nativeLabel: 'Русский', flag: ru, regional: {} },
];

// Only consulted when no browser language names a region.
const zoneRegions: Record<string, string> = {};
function zones(region: string, names: string[]): void {
  for (const name of names) zoneRegions[name] = region;
}
zones('PT', ['Europe/Lisbon', 'Atlantic/Azores', 'Atlantic/Madeira']);
zones('BR', [
  'America/Sao_Paulo',
  'America/Bahia',
  'America/Fortaleza',
  'America/Recife',
  'America/Maceio',
  'America/Belem',
  'America/Araguaina',
  'America/Santarem',
  'America/Manaus',
  'America/Boa_Vista',
  'America/Porto_Velho',
  'America/Cuiaba',
  'America/Campo_Grande',
  'America/Rio_Branco',
  'America/Eirunepe',
  'America/Noronha',
]);
zones('US', [
  'America/New_York',
  'America/Chicago',
  'America/Denver',
  'America/Los_Angeles',
  'America/Phoenix',
  'America/Anchorage',
  'Pacific/Honolulu',
  'America/Detroit',
]);
zones('GB', ['Europe/London']);
zones('IE', ['Europe/Dublin']);
zones('NZ', ['Pacific/Auckland']);
zones('ZA', ['Africa/Johannesburg']);
zones('IN', ['Asia/Kolkata', 'Asia/Calcutta']);
zones('CA', [
  'America/Toronto',
  'America/Vancouver',
  'America/Edmonton',
  'America/Winnipeg',
  'America/Halifax',
  'America/St_Johns',
  'America/Regina',
]);
zones('AU', [
  'Australia/Sydney',
  'Australia/Melbourne',
  'Australia/Brisbane',
  'Australia/Perth',
  'Australia/Adelaide',
  'Australia/Hobart',
  'Australia/Darwin',
]);
zones('FR', ['Europe/Paris']);
zones('BE', ['Europe/Brussels']);
zones('LU', ['Europe/Luxembourg']);
zones('CH', ['Europe/Zurich']);
zones('LI', ['Europe/Vaduz']);
zones('AT', ['Europe/Vienna']);
zones('DE', ['Europe/Berlin']);
zones('ES', ['Europe/Madrid', 'Atlantic/Canary']);
zones('MX', ['America/Mexico_City', 'America/Tijuana', 'America/Monterrey', 'America/Cancun']);
zones('AR', ['America/Argentina/Buenos_Aires']);
zones('CO', ['America/Bogota']);
zones('CL', ['America/Santiago']);
zones('PE', ['America/Lima']);
zones('VE', ['America/Caracas']);
zones('SE', ['Europe/Stockholm']);
zones('FI', ['Europe/Helsinki']);

export const timeZoneRegions: Readonly<Record<string, string>> = zoneRegions;

/** The browser's preferred language, then its list, as the browser gives them. */
export function browserLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  const list = Array.isArray(navigator.languages) ? navigator.languages : [];
  return [navigator.language, ...list].filter((tag): tag is string => typeof tag === 'string');
}

export function systemTimeZone(): string | undefined {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone;
  } catch {
    return undefined;
  }
}

function tagRegion(tag: string): string | undefined {
  try {
    return new Intl.Locale(tag).region?.toUpperCase();
  } catch {
    return undefined;
  }
}

/** The first browser language tag that carries a region wins; the time zone only breaks a tie of none. */
export function detectRegion(languages: readonly string[], timeZone: string | undefined): string | undefined {
  for (const tag of languages) {
    if (!tag) continue;
    const region = tagRegion(tag);
    if (region) return region;
  }
  return timeZone ? timeZoneRegions[timeZone] : undefined;
}

export function buildUiLanguages(region: string | undefined): LanguageOption[] {
  return languageRows.map(({ code, nativeLabel, flag, regional }) => ({
    code,
    nativeLabel,
    flag: (region && regional[region]) || flag,
  }));
}

/** Fixed when the script is evaluated, never again. */
export const userRegion: string | undefined = detectRegion(browserLanguages(), systemTimeZone());

export const uiLanguages: readonly LanguageOption[] = buildUiLanguages(userRegion);
