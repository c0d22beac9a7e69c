import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { en } from '../../locales/en';
import { uiStringTables } from '../../locales';
import CodeText from './CodeText.svelte';
import { codeSpans, plainText } from './codeSpans';

describe('codeSpans', () => {
  it.each([
    ['no marks', 'Plain text', [{ text: 'Plain text', code: false }]],
    [
      'one span',
      'Use a `.kelvo` file',
      [
        { text: 'Use a ', code: false },
        { text: '.kelvo', code: true },
        { text: ' file', code: false },
      ],
    ],
    [
      'span at both ends',
      '`a` and `b`',
      [
        { text: 'a', code: true },
        { text: ' and ', code: false },
        { text: 'b', code: true },
      ],
    ],
    [
      'an unmatched mark stays',
      'a `b` c `d',
      [
        { text: 'a ', code: false },
        { text: 'b', code: true },
        { text: ' c `d', code: false },
      ],
    ],
    ['a lone mark stays', 'one ` mark', [{ text: 'one ` mark', code: false }]],
    ['an empty pair shows nothing', 'a``b', [{ text: 'ab', code: false }]],
  ])('%s', (_name, text, pieces) => {
    expect(codeSpans(text)).toEqual(pieces);
  });

  it('drops the marks of the spans for plain uses', () => {
    expect(plainText('Use a `.kelvo` file')).toBe('Use a .kelvo file');
  });
});

// Every text in every table: its marks pair up, so no backtick reaches the screen.
describe.each(Object.entries(uiStringTables))('the %s table', (_code, table) => {
  it('shows no backtick once its code spans are rendered', () => {
    const stray = Object.entries(table as Record<string, string>)
      .filter(([, text]) => codeSpans(text).some((p) => p.text.includes('`')))
      .map(([key]) => key);
    expect(stray).toEqual([]);
  });

  it('marks code in the same texts as English', () => {
    const marked = (t: Record<string, string>) =>
      Object.keys(t)
        .filter((k) => t[k].includes('`'))
        .sort();
    expect(marked(table as Record<string, string>)).toEqual(marked(en));
  });
});

describe('CodeText', () => {
  let app: ReturnType<typeof mount> | undefined;
  afterEach(() => {
    if (app) unmount(app);
    app = undefined;
    document.body.replaceChildren();
  });

  function render(text: string): HTMLElement {
    const target = document.body.appendChild(document.createElement('p'));
    app = mount(CodeText, { target, props: { text } });
    flushSync();
    return target;
  }

  it('shows the spans as code and the rest as text', () => {
    const p = render(en['onboarding.optionImportSub']);
    expect(p.textContent).toBe("Use a .kelvo file from another device. You'll need its master password.");
    expect([...p.querySelectorAll('code')].map((c) => c.textContent)).toEqual(['.kelvo']);
  });

  it('never turns text into markup', () => {
    const p = render('<b>bold</b> and `<img src=x onerror=alert(1)>`');
    expect(p.querySelector('b, img')).toBeNull();
    expect(p.textContent).toBe('<b>bold</b> and <img src=x onerror=alert(1)>');
  });
});

// A text with code spans shown through plain interpolation would show its backticks.
describe('screens', () => {
  const ui = join(dirname(fileURLToPath(import.meta.url)), '../..');
  const sources = ['screens', 'desktop', 'lib', 'app']
    .flatMap((dir) => {
      try {
        return readdirSync(join(ui, dir), { recursive: true, encoding: 'utf8' })
          .filter((f) => f.endsWith('.svelte'))
          .map((f) => join(ui, dir, f));
      } catch {
        return [];
      }
    })
    .map((file) => [file, readFileSync(file, 'utf8')] as const);
  const marked = Object.keys(en).filter((k) => en[k as keyof typeof en].includes('`'));

  it('show every text with code spans through CodeText', () => {
    const plain: string[] = [];
    for (const [file, source] of sources) {
      for (const key of marked) {
        const uses = source.split(`translate('${key}')`).length - 1;
        const wrapped = source.split(`<CodeText text={translate('${key}')}`).length - 1;
        if (uses > wrapped) plain.push(`${file.slice(ui.length + 1)}: ${key}`);
      }
    }
    expect(plain).toEqual([]);
  });
});
