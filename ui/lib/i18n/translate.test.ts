import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { uiStringTables, type UiTable } from '../../locales';
import { sv } from '../../locales/sv';
import { languageStore } from '../../stores/language.svelte';
import { backendErrorText, translate, translateBackendError } from './translate';

const saved = { ...uiStringTables };

beforeEach(() => {
  languageStore.setLang('en');
});

afterEach(() => {
  for (const code of Object.keys(uiStringTables)) delete uiStringTables[code as keyof typeof uiStringTables];
  Object.assign(uiStringTables, saved);
  languageStore.setLang('en');
  vi.restoreAllMocks();
});

describe('translate', () => {
  it('falls back from the current language to English, then to the key', () => {
    uiStringTables.fr = { 'common.back': 'Retour' } as UiTable;
    languageStore.setLang('fr');
    expect(translate('common.back')).toBe('Retour');
    expect(translate('common.cancel')).toBe('Cancel');
    expect(translate('no.such.key')).toBe('no.such.key');
  });

  it('follows the current language', () => {
    uiStringTables.de = { 'common.save': 'Speichern' } as UiTable;
    expect(translate('common.save')).toBe('Save');
    languageStore.setLang('de');
    expect(translate('common.save')).toBe('Speichern');
  });

  it.each([
    ['fills a placeholder', 'Version {version}', { version: '0.1.16' }, 'Version 0.1.16'],
    ['fills every occurrence', '{n} of {n}', { n: 3 }, '3 of 3'],
    ['leaves a placeholder without value', '{filtered} of {total}', { total: 9 }, '{filtered} of 9'],
    ['takes values literally', 'Saved to {path}', { path: '$&/a{b}' }, 'Saved to $&/a{b}'],
    ['writes the text form of values', '{n}', { n: null }, 'null'],
  ])('%s', (_name, text, params, expected) => {
    uiStringTables.sv = { 'common.back': text } as UiTable;
    languageStore.setLang('sv');
    expect(translate('common.back', params)).toBe(expected);
  });
});

describe('backendErrorText', () => {
  it.each([
    ['error.vault.missing', 'error.vault.missing'],
    [{ message: 'boom' }, 'boom'],
    [{ message: 42 }, '42'],
    [new Error('native'), 'native'],
    [{ code: 1 }, null],
    [null, null],
    [undefined, null],
    [7, null],
  ])('%o gives %o', (error, expected) => {
    expect(backendErrorText(error)).toBe(expected);
  });
});

describe('translateBackendError', () => {
  it.each([
    ['a known key', 'error.vault.corrupted', undefined, 'The vault file appears to be corrupted.'],
    ['a parameter', 'error.vault.unsupportedVersion|version=3', undefined, 'Unsupported vault version: 3.'],
    [
      'an HTTP status',
      'error.gdrive.tokenRefreshFailed|status=401 Unauthorized',
      undefined,
      'Google token refresh failed (401 Unauthorized).',
    ],
    ['a value holding "="', 'error.gdrive.providerError|err=a=b=c', undefined, 'Google returned an error: a=b=c.'],
    ['pieces without a name are ignored', 'error.gdrive.providerError|=x|x|err=denied', undefined, 'Google returned an error: denied.'],
    ['an error object', { message: 'error.vault.missing' }, undefined, 'No vault was found on this device.'],
    [
      'a native text with a message of its own',
      'instance lock not held',
      'Could not save',
      "Another copy of Kelvo is using this vault, so this copy can't change it. Close the other copy and try again.",
    ],
    ['an unknown error key', 'error.breach.network', undefined, 'Something went wrong. Please try again.'],
    ['an unknown error key with fallback', 'error.clipboard.unsupported', 'Copy failed', 'Copy failed'],
    ['no text', { code: 3 }, 'Nope', 'Nope'],
    ['nothing at all', undefined, undefined, 'Something went wrong. Please try again.'],
  ])('%s', (_name, error, fallback, expected) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(translateBackendError(error, fallback)).toBe(expected);
    expect(warn).not.toHaveBeenCalled();
  });

  // The native side's keys for files it will not read or write: each has its
  // own text in every language, never the generic one.
  it.each(Object.entries(uiStringTables))('gives each file refusal its own text in %s', (lang, table) => {
    languageStore.setLang(lang);
    const keys = [
      'error.vault.notAFile',
      'error.vault.fileTooLarge',
      'error.vault.notAVaultFile',
      'error.vault.corrupted',
      'error.userFile.ownFile',
    ];
    const texts = keys.map((key) => translateBackendError(key));
    expect(texts).toEqual(keys.map((key) => table[key as keyof UiTable]));
    expect(new Set(texts).size).toBe(keys.length);
    expect(texts).not.toContain(translate('common.unknownError'));
    const cause = 'Read-only file system (/home/a/.local/share/kelvo/vault.kelvo.lock)';
    const lock = translateBackendError(`error.instanceLock.unavailable|err=${cause}`);
    expect(lock).toBe(table['error.instanceLock.unavailable'].replace('{err}', cause));
  });

  it("shows the refusal of a copy without the instance lock in the interface's language", () => {
    languageStore.setLang('sv');
    expect(translateBackendError('instance lock not held')).toBe(sv['error.instanceLock.notHeld']);
    expect(translateBackendError({ message: 'instance lock not held' })).toBe(sv['error.instanceLock.notHeld']);
  });

  it('logs a text that is not an error key and answers the fallback', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(translateBackendError('vault is locked')).toBe('Something went wrong. Please try again.');
    expect(translateBackendError('write tmp: disk full', 'Could not save')).toBe('Could not save');
    expect(warn.mock.calls).toEqual([
      ['untranslated backend error:', 'vault is locked'],
      ['untranslated backend error:', 'write tmp: disk full'],
    ]);
  });

  it('keeps markup in native values as plain text', () => {
    const text = translateBackendError('error.gdrive.providerError|err=<img src=x onerror=alert(1)>');
    expect(text).toBe('Google returned an error: <img src=x onerror=alert(1)>.');
    const holder = document.createElement('p');
    holder.textContent = text;
    expect(holder.children).toHaveLength(0);
  });
});
