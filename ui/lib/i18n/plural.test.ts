import { afterEach, describe, expect, it } from 'vitest';
import { languageStore } from '../../stores/language.svelte';
import type { UiLanguage } from './languages';
import { translate } from './translate';

afterEach(() => languageStore.setLang('en'));

function inLang(lang: UiLanguage, key: string, params?: Record<string, unknown>): string {
  languageStore.setLang(lang);
  return translate(key, params);
}

describe('plural forms', () => {
  // Counts that tell the rules apart: French 0 is singular, Russian 21 is
  // singular, 2–4 and 22 take "few", 5–20, 25 and 111 take "many".
  const counts = [0, 1, 2, 5, 21, 22, 111];
  it.each<[UiLanguage, string[]]>([
    ['en', ['0 passwords', '1 password', '2 passwords', '5 passwords', '21 passwords', '22 passwords', '111 passwords']],
    ['de', ['0 Passwörter', '1 Passwort', '2 Passwörter', '5 Passwörter', '21 Passwörter', '22 Passwörter', '111 Passwörter']],
    [
      'fr',
      [
        '0 mot de passe',
        '1 mot de passe',
        '2 mots de passe',
        '5 mots de passe',
        '21 mots de passe',
        '22 mots de passe',
        '111 mots de passe',
      ],
    ],
    ['es', ['0 contraseñas', '1 contraseña', '2 contraseñas', '5 contraseñas', '21 contraseñas', '22 contraseñas', '111 contraseñas']],
    [
      'pt',
      [
        '0 palavras-passe',
        '1 palavra-passe',
        '2 palavras-passe',
        '5 palavras-passe',
        '21 palavras-passe',
        '22 palavras-passe',
        '111 palavras-passe',
      ],
    ],
    ['sv', ['0 lösenord', '1 lösenord', '2 lösenord', '5 lösenord', '21 lösenord', '22 lösenord', '111 lösenord']],
    ['ru', ['0 паролей', '1 пароль', '2 пароля', '5 паролей', '21 пароль', '22 пароля', '111 паролей']],
  ])('%s: a count picks its form', (lang, starts) => {
    const texts = counts.map((count) => inLang(lang, 'audit.breached.unchecked', { count }));
    texts.forEach((text, i) => expect(text.startsWith(`${starts[i]} `), `${text} for ${counts[i]}`).toBe(true));
  });

  it('follows {n} as well as {count}', () => {
    expect([1, 3, 5, 21].map((n) => inLang('ru', 'categories.entries.count', { n }))).toEqual([
      '1 запись',
      '3 записи',
      '5 записей',
      '21 запись',
    ]);
    expect(inLang('en', 'categories.entries.count', { n: 1 })).toBe('1 entry');
  });

  it('counts "{filtered} of {total}" by the total', () => {
    expect([1, 3, 21].map((total) => inLang('ru', 'notes.counter', { filtered: 1, total }))).toEqual([
      '1 из 1 заметки',
      '1 из 3 заметок',
      '1 из 21 заметки',
    ]);
    expect(inLang('en', 'desktop.list.counter', { filtered: 1, total: 1 })).toBe('1 of 1 item');
  });

  it('serves callers that pick ".one" or ".other" themselves', () => {
    // Such callers name ".one" only for a count of 1, and ".other" with the count.
    expect(inLang('ru', 'desktop.empty.titleIssues.one')).toBe('1 элемент требует');
    expect(inLang('ru', 'desktop.empty.titleIssues.other', { count: 21 })).toBe('21 элемент требует');
    expect(inLang('ru', 'desktop.empty.titleIssues.other', { count: 4 })).toBe('4 элемента требуют');
    expect(inLang('ru', 'desktop.empty.titleIssues.other', { count: 7 })).toBe('7 элементов требуют');
    expect(inLang('fr', 'audit.issues.other', { count: 0 })).toBe('0 problème à examiner');
    expect(inLang('en', 'audit.issues.one')).toBe('1 issue to review');
    expect(inLang('en', 'audit.issues.other', { count: 2 })).toBe('2 issues to review');
  });

  it('takes a count given as digits, and leaves texts without forms as they are', () => {
    expect(inLang('ru', 'categories.entries.count', { n: '3' })).toBe('3 записи');
    expect(inLang('ru', 'audit.short.sub', { chars: 5 })).toBe('Всего 5 символов');
    expect(inLang('ru', 'detail.question', { n: 1 })).toBe('ВОПРОС № 1');
    expect(inLang('ru', 'no.such.key', { count: 1 })).toBe('no.such.key');
  });
});
