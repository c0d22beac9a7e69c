import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { uiStringTables, type UiTable } from '../../locales';
import { languageStore } from '../../stores/language.svelte';
import LanguagePicker from './LanguagePicker.svelte';

let app: ReturnType<typeof mount> | undefined;
const saved = { ...uiStringTables };

function render(variant?: string) {
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(LanguagePicker, { target, props: variant === undefined ? {} : { variant } });
  flushSync();
  return target;
}

function openPicker(target: HTMLElement): HTMLDialogElement {
  target.querySelector('button')!.click();
  flushSync();
  return target.querySelector('dialog.modal-host')!;
}

afterEach(() => {
  if (app) unmount(app);
  app = undefined;
  document.body.replaceChildren();
  for (const code of Object.keys(uiStringTables)) delete uiStringTables[code as keyof typeof uiStringTables];
  Object.assign(uiStringTables, saved);
  languageStore.setLang('en');
});

describe('LanguagePicker', () => {
  it.each([
    // variant → the text the button shows, its accessible label
    ['titlebar', '', 'Change language'],
    // The pill's name holds the text it shows.
    [undefined, 'English', 'English, Change language'],
    ['dark', 'English', 'English, Change language'],
    ['row', 'LanguageEnglish', null],
  ])('variant %s', (variant, text, label) => {
    const button = render(variant).querySelector('button')!;
    expect(button.textContent!.replace(/\s+/g, '')).toBe(text);
    expect(button.getAttribute('aria-label')).toBe(label);
    expect(button.querySelector('img')!.getAttribute('src')).toBeTruthy();
  });

  it('opens a list of the seven languages with the current one checked', () => {
    const dialog = openPicker(render('row'));
    expect(dialog.querySelector('h2')!.textContent).toBe('Choose a language');
    const options = [...dialog.querySelectorAll('li button')];
    expect(options.map((o) => o.querySelector('.lp-native')!.textContent)).toEqual([
      'English',
      'Français',
      'Español',
      'Português',
      'Svenska',
      'Deutsch',
      'Русский',
    ]);
    expect(options.map((o) => o.querySelector('.lp-name')!.textContent)).toEqual([
      'English',
      'French',
      'Spanish',
      'Portuguese',
      'Swedish',
      'German',
      'Russian',
    ]);
    expect(options.map((o) => o.getAttribute('aria-current'))).toEqual(['true', null, null, null, null, null, null]);
  });

  it('puts the focus on the current language when it opens', async () => {
    languageStore.setLang('sv');
    const dialog = openPicker(render());
    await Promise.resolve();
    expect(document.activeElement?.textContent).toContain('Svenska');
    expect(dialog.contains(document.activeElement)).toBe(true);
  });

  it('switches the language on a choice and closes, and its texts follow at once', () => {
    uiStringTables.de = { ...saved.en!, 'lang.aria.openPicker': 'Sprache ändern', 'settings.language.label': 'Sprache' } as UiTable;
    const target = render('row');
    const dialog = openPicker(target);
    const german = [...dialog.querySelectorAll<HTMLButtonElement>('li button')][5];
    german.click();
    flushSync();
    expect(languageStore.lang).toBe('de');
    expect(target.querySelector('dialog')).toBeNull();
    expect(target.querySelector('.srow-label')!.textContent).toBe('Sprache');
    expect(target.querySelector('.srow-sub')!.textContent!.trim()).toBe('Deutsch');
  });

  it('closes on Cancel and on Escape without changing the language', () => {
    const target = render();
    let dialog = openPicker(target);
    [...dialog.querySelectorAll<HTMLButtonElement>('button')].at(-1)!.click();
    flushSync();
    expect(target.querySelector('dialog')).toBeNull();

    dialog = openPicker(target);
    dialog.dispatchEvent(new Event('cancel', { cancelable: true }));
    flushSync();
    expect(target.querySelector('dialog')).toBeNull();
    expect(languageStore.lang).toBe('en');
  });
});
