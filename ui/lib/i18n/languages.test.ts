import { describe, expect, it } from 'vitest';
import { buildUiLanguages, detectRegion, timeZoneRegions, uiLanguages } from './languages';

// Flags are files or inline data addresses; both name their country.
const country = (flag: string) =>
  flag
    .match(/flag-icons-(\w\w)'|\/(\w\w)\.svg$/)
    ?.slice(1)
    .find(Boolean);
const flagsOf = (region: string | undefined) =>
  buildUiLanguages(region)
    .map((o) => country(o.flag))
    .join(' ');

describe('region detection', () => {
  it.each([
    // browser languages, time zone → region
    [['pt-BR', 'en'], 'Europe/Lisbon', 'BR'],
    [['fr'], 'Europe/Brussels', 'BE'],
    [['en-US'], 'Europe/Paris', 'US'],
    [['ja', 'zh-TW'], 'Asia/Tokyo', 'TW'],
    [['', 'de', 'de-at'], undefined, 'AT'],
    [['not a tag!', 'sv-FI'], undefined, 'FI'],
    [['en'], 'America/Sao_Paulo', 'BR'],
    [['ru'], 'Asia/Tokyo', undefined],
    [[], undefined, undefined],
  ])('%j in %s gives %s', (languages, zone, region) => {
    expect(detectRegion(languages, zone)).toBe(region);
  });

  it('knows the 67 zones', () => {
    expect(Object.keys(timeZoneRegions)).toHaveLength(67);
  });
});

describe('uiLanguages', () => {
  it('lists the seven languages in picker order with their own names', () => {
    expect(uiLanguages.map((o) => [o.code, o.nativeLabel])).toEqual([
      ['en', 'English'],
      ['fr', 'Français'],
      ['es', 'Español'],
      ['pt', 'Português'],
      ['sv', 'Svenska'],
      ['de', 'Deutsch'],
      ['ru', 'Русский'],
    ]);
  });

  it.each([
    // region → flags of en fr es pt sv de ru
    [undefined, 'gb fr es pt se de ru'],
    ['BR', 'gb fr es br se de ru'],
    ['BE', 'gb be es pt se de ru'],
    ['US', 'us fr es pt se de ru'],
    ['CH', 'gb ch es pt se ch ru'],
    ['CA', 'ca ca es pt se de ru'],
    ['MX', 'gb fr mx pt se de ru'],
    ['FI', 'gb fr es pt fi de ru'],
    ['LI', 'gb fr es pt se li ru'],
    ['IN', 'in fr es pt se de ru'],
    ['TW', 'gb fr es pt se de ru'],
  ])('region %s shows %s', (region, flags) => {
    expect(flagsOf(region)).toBe(flags);
  });
});
