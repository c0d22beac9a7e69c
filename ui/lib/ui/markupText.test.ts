import { afterEach, describe, expect, it } from 'vitest';
import { en } from '../../locales/en';
import { languageStore } from '../../stores/language.svelte';
import { escapeHtml, markupText } from './markupText';

const table = en as Record<string, string>;
const saved = new Map<string, string>();

function setText(key: string, text: string): void {
  if (!saved.has(key)) saved.set(key, table[key]);
  table[key] = text;
}

afterEach(() => {
  for (const [key, text] of saved) table[key] = text;
  saved.clear();
  languageStore.setLang('en');
});

/** What a browser makes of the markup: the text it shows and the elements it builds. */
function parse(markup: string): { text: string; tags: string[]; muted: string[] } {
  const host = document.createElement('p');
  host.innerHTML = markup;
  return {
    text: host.textContent!,
    tags: [...host.querySelectorAll('*')].map((el) => el.tagName.toLowerCase()),
    muted: [...host.querySelectorAll('span.muted')].map((el) => el.textContent!),
  };
}

describe('markupText', () => {
  it('wraps each named inner text in a muted span, in the current language', () => {
    languageStore.setLang('en');
    expect(markupText('help.topic.copy.text', { clear: 'help.topic.copy.clearLink' })).toBe(
      'On any entry, the copy button on the right of each value sends it to the clipboard. Enable ' +
        '<span class="muted">Settings → Clear clipboard</span> to wipe it automatically 30 seconds after a copy.',
    );
    languageStore.setLang('fr');
    const fr = parse(
      markupText('privacy.cloud.disconnect.text', {
        settings: 'privacy.cloud.disconnect.settingsLink',
        revoke: 'privacy.cloud.disconnect.revokeLink',
      }),
    );
    expect(fr.tags).toEqual(['span', 'span']);
    expect(fr.text).not.toMatch(/[{}]/);
    expect(fr.muted[0]).toMatch(/^Réglages/);
  });

  it.each([
    [
      'outer text',
      'help.topic.copy.text',
      'Press <b>here</b> & {clear} "now"',
      'Settings → Clear clipboard',
      'Press <b>here</b> & Settings → Clear clipboard "now"',
    ],
    ['inner text', 'help.topic.copy.text', 'Enable {clear}.', '<img src=x onerror=alert(1)>', 'Enable <img src=x onerror=alert(1)>.'],
    ['placeholder inside the inner text', 'help.topic.copy.text', 'A {clear} B', "{clear} it's <i>", "A {clear} it's <i> B"],
  ])('a table %s with markup characters shows as text', (_what, key, outer, inner, shown) => {
    setText(key, outer);
    setText('help.topic.copy.clearLink', inner);
    const out = parse(markupText(key as 'help.topic.copy.text', { clear: 'help.topic.copy.clearLink' }));
    expect(out).toEqual({ text: shown, tags: ['span'], muted: [inner] });
  });

  it('leaves a placeholder it was not given as typed', () => {
    setText('help.topic.copy.text', 'Use {clear} or {other}.');
    expect(parse(markupText('help.topic.copy.text', { clear: 'help.topic.copy.clearLink' })).text).toBe(
      'Use Settings → Clear clipboard or {other}.',
    );
  });

  it('escapes the five markup characters', () => {
    expect(escapeHtml(`<a href="x">Tom & Jerry's</a>`)).toBe('&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;');
  });
});
