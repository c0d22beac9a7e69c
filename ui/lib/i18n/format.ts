// Dates and times in the interface language's locale.

import { currentLanguage } from './current.svelte';
import { translate } from './translate';
import { dateLocales } from './languages';

export { dateLocales };

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const WEEK = 7 * DAY;

function dateLocale(): string {
  return dateLocales[currentLanguage.lang];
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Weekday, day and month in full, e.g. "Tuesday, March 5". */
export function longDate(ms: number = Date.now()): string {
  return new Date(ms).toLocaleDateString(dateLocale(), { weekday: 'long', month: 'long', day: 'numeric' });
}

/** DD/MM/YYYY HH:MM in local time, whatever the language. */
export function numericDateTime(ms: number = Date.now()): string {
  const d = new Date(ms);
  return `${pad2(d.getDate())}/${pad2(d.getMonth() + 1)}/${d.getFullYear()} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export interface RelativeTimeOptions {
  /** The short forms without "ago". */
  bare?: boolean;
}

export function relativeTime(ms: number, now: number = Date.now(), options: RelativeTimeOptions = {}): string {
  if (!Number.isFinite(ms)) return '';
  const age = Math.max(0, now - ms);
  const bare = options.bare === true;
  if (age < MINUTE) return translate('format.justNow');
  if (age < HOUR) return translate(bare ? 'format.minutesBare' : 'format.minutesAgo', { n: Math.floor(age / MINUTE) });
  if (age < DAY) return translate(bare ? 'format.hoursBare' : 'format.hoursAgo', { n: Math.floor(age / HOUR) });
  if (age < 2 * DAY) return translate('format.yesterday');
  if (age < WEEK) return translate(bare ? 'format.daysBare' : 'format.daysAgo', { n: Math.floor(age / DAY) });
  if (age < 4 * WEEK) return translate(bare ? 'format.weeksBare' : 'format.weeksAgo', { n: Math.floor(age / WEEK) });
  const date = new Date(ms);
  const sameYear = date.getFullYear() === new Date(now).getFullYear();
  return date.toLocaleDateString(dateLocale(), {
    month: 'short',
    day: 'numeric',
    ...(sameYear ? {} : { year: 'numeric' }),
  });
}

// Building a formatter costs far more than formatting with one, and a long
// list (or an export of the whole vault) formats a date per record.
const dateTimeFormats = new Map<string, Intl.DateTimeFormat>();

/** Year, short month, day, and hour and minute in two digits each. */
export function localeDateTime(ms: number): string {
  if (!Number.isFinite(ms)) return '';
  const locale = dateLocale();
  let format = dateTimeFormats.get(locale);
  if (format === undefined) {
    format = new Intl.DateTimeFormat(locale, {
      year: 'numeric',
      month: 'short',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
    });
    dateTimeFormats.set(locale, format);
  }
  return format.format(ms);
}
