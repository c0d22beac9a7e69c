import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, click, render } from '../../testing/screen';
import GeneratorLanguageRadio from './GeneratorLanguageRadio.svelte';
import { uiLanguages } from '../../lib/i18n/languages';

afterEach(cleanup);

describe('GeneratorLanguageRadio', () => {
  it('offers the interface languages in order, the value selected, each named in its own language', () => {
    const root = render(GeneratorLanguageRadio, { value: 'sv', onChange: () => {} });
    const group = root.querySelector('[role="radiogroup"]')!;
    expect(group.getAttribute('aria-label')).toBe('Language');
    const radios = [...group.querySelectorAll('[role="radio"]')];
    expect(radios.map((r) => r.getAttribute('lang'))).toEqual(['en', 'fr', 'es', 'pt', 'sv', 'de', 'ru']);
    expect(radios.map((r) => r.getAttribute('aria-label'))).toEqual(uiLanguages.map((l) => l.nativeLabel));
    expect(radios.map((r) => r.getAttribute('title'))).toEqual(uiLanguages.map((l) => l.nativeLabel));
    expect(radios.map((r) => r.getAttribute('aria-checked'))).toEqual(['false', 'false', 'false', 'false', 'true', 'false', 'false']);
    expect(radios.every((r) => r.querySelector('img'))).toBe(true);
  });

  it('a click hands over the code', () => {
    const onChange = vi.fn();
    const root = render(GeneratorLanguageRadio, { value: 'en', onChange });
    click(root.querySelector('[role="radio"][lang="ru"]'));
    expect(onChange).toHaveBeenCalledWith('ru');
  });
});
