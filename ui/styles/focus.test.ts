// Every control shows where the keyboard is. A field whose own outline is
// turned off must draw the focus on what holds it instead; the one ring of
// the page (base.css) is the accent, which reads at 3:1 or more on every
// surface of both themes.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { contrastRatio, cssToSrgb } from '../testing/colour';

const here = dirname(fileURLToPath(import.meta.url));
const read = (rel: string) => readFileSync(join(here, rel), 'utf8');
const styleOf = (file: string) => (file.endsWith('.svelte') ? read(file).slice(read(file).indexOf('<style>')) : read(file));

// The shared sheets count as one: the ring they restore lives in base.css.
const sheets = ['base.css', 'layout.css', 'controls.css', 'lists.css', 'pages.css', 'dialogs.css', 'states.css', 'start.css'];
const components = [
  '../lib/ui/ListSearchField.svelte',
  '../screens/start/PasswordBox.svelte',
  '../screens/start/MasterPasswordScreen.svelte',
  '../screens/settings/ImportVaultModal.svelte',
  '../screens/sync/FirstConnectDialog.svelte',
];

/** Selectors of the rules that turn the outline off. */
const outlineOff = (css: string) =>
  [...css.matchAll(/([^{}]+)\{[^{}]*\boutline:\s*(?:none|0)\s*;[^{}]*\}/g)].map((m) => m[1]!.trim().split('\n').at(-1)!.trim());
/** Whether some rule draws a focus: a focus-visible outline, or a :focus-within / :has(:focus-visible) on a holder. */
const drawsFocus = (css: string) =>
  [...css.matchAll(/([^{}]*(?::focus-visible|:focus-within|:has\([^)]*:focus)[^{}]*)\{([^{}]*)\}/g)].some(([, , body]) =>
    /\b(outline|box-shadow|border-color)\s*:[^;]*var\(--accent\)/.test(body!),
  );

describe('visible focus', () => {
  it.each([['the shared sheets', sheets.map(read).join('\n')], ...components.map((f) => [f, styleOf(f)])])(
    '%s: a field with its outline off has its focus drawn',
    (_, css) => {
      if (outlineOff(css).length > 0) expect(drawsFocus(css), `outline off on ${outlineOff(css).join(', ')}`).toBe(true);
    },
  );

  it('the ring colour reads at 3:1 on the surfaces of both themes', () => {
    const theme = read('theme.css');
    const vars = (selector: string) => {
      const start = theme.indexOf(`${selector} {`);
      const body = theme.slice(start, theme.indexOf('}', start));
      return Object.fromEntries([...body.matchAll(/(--[a-z0-9-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2]!.trim()]));
    };
    const light = vars(':root');
    const dark = { ...light, ...vars(':root[data-theme="dark"]'), ...vars(':root[data-theme="dark"],\n.start-screen') };
    for (const [palette, surfaces] of [
      [light, ['--bg', '--bg-elev', '--bg-sunken']],
      [dark, ['--bg', '--bg-elev', '--bg-sunken']],
      [{ ...light, ...vars(':root[data-theme="dark"],\n.start-screen') }, ['--navy-bg']],
    ] as const) {
      for (const surface of surfaces) {
        expect(contrastRatio(cssToSrgb(palette['--accent']!), cssToSrgb(palette[surface]!)), surface).toBeGreaterThanOrEqual(3);
      }
    }
  });
});
