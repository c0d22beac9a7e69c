// Static checks of the global style sheet: the rules that make text scaling,
// theming and offline fonts work hold for every rule, not just the ones a
// rendered test would happen to touch.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const here = dirname(fileURLToPath(import.meta.url));
const read = (rel: string) => readFileSync(join(here, rel), 'utf8');
// The shared base rules, split by concern; the hover and pressed states last.
const baseSheets = ['base.css', 'layout.css', 'controls.css', 'lists.css', 'pages.css', 'dialogs.css', 'states.css'];
const sheets = ['fonts.css', 'theme.css', ...baseSheets, 'desktop.css', 'desktopPanes.css', 'start.css', 'motion.css'];
// Component styles of the shared components live beside them.
const components = [
  '../lib/ui/Icon.svelte',
  '../lib/ui/AppLogo.svelte',
  '../screens/chrome/TabBar.svelte',
  '../screens/start/PasswordBox.svelte',
];

// Every component of the page, as paths beside this folder.
function componentFiles(dir = '..'): string[] {
  return readdirSync(join(here, dir), { withFileTypes: true }).flatMap((d) => {
    if (d.name === 'node_modules' || d.name === 'dist' || d.name.startsWith('.')) return [];
    const rel = `${dir}/${d.name}`;
    if (d.isDirectory()) return componentFiles(rel);
    return d.name.endsWith('.svelte') ? [rel] : [];
  });
}

function declarations(css: string, property: string): string[] {
  const re = new RegExp(`(?:^|[;{\\s])${property}\\s*:\\s*([^;}]+)`, 'g');
  return [...css.matchAll(re)].map((m) => m[1].trim());
}

function block(css: string, selector: string): string {
  const start = css.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no block ${selector}`);
  return css.slice(start, css.indexOf('}', start));
}

describe('global style sheet', () => {
  it('imports its parts with the fonts first and reduced motion last', () => {
    const imports = [...read('../app.css').matchAll(/@import '\.\/styles\/([^']+)'/g)].map((m) => m[1]);
    expect(imports).toEqual(sheets);
  });

  it('writes every font size as pixels times the text scale', () => {
    const pixelProperties = new Set<string>();
    for (const file of [...sheets, ...components]) {
      for (const value of declarations(read(file), 'font-size')) {
        expect(value, file).toMatch(/^calc\((\d+(\.\d+)?px|var\(--[a-z-]+-px, \d+(\.\d+)?px\)) \* var\(--text-scale\)\)( !important)?$/);
        const property = /var\((--[a-z-]+-px),/.exec(value)?.[1];
        if (property) pixelProperties.add(property);
      }
    }
    expect(declarations(baseSheets.map(read).join('\n'), 'font-size').length).toBeGreaterThan(20);
    // A size a shared rule scales is given in plain pixels wherever it is set.
    expect([...pixelProperties].sort()).toEqual(['--start-title-px', '--sub-px', '--title-px']);
    const styled = [...sheets, ...componentFiles()].map(read).join('\n');
    for (const property of pixelProperties) {
      const values = declarations(styled, property);
      expect(values.length, property).toBeGreaterThan(0);
      for (const value of values) expect(value, property).toMatch(/^\d+(\.\d+)?px$/);
    }
  });

  it('loads fonts only from bundled files, never from the network', () => {
    const require = createRequire(join(here, '../package.json'));
    for (const file of sheets) {
      const css = read(file);
      expect(css, file).not.toMatch(/@import\s+url|https?:|\/\/fonts\./);
      for (const [, url] of css.matchAll(/url\('([^']+)'\)/g)) {
        expect(existsSync(require.resolve(url)), url).toBe(true);
      }
    }
    const families = new Set(declarations(read('fonts.css'), 'font-family'));
    expect(families).toEqual(new Set(["'Fraunces'", "'Geist'", "'Geist Mono'"]));
    // Local files: text waits for them instead of flashing in a stand-in font.
    expect(new Set(declarations(read('fonts.css'), 'font-display'))).toEqual(new Set(['block']));
  });

  it('names the bundled families first and the system fonts after them', () => {
    const root = block(read('theme.css'), ':root');
    expect(declarations(root, '--font-sans')).toEqual(['"Geist", -apple-system, system-ui, sans-serif']);
    expect(declarations(root, '--font-serif')).toEqual(['"Fraunces", "Times New Roman", serif']);
    expect(declarations(root, '--font-mono')).toEqual(['"Geist Mono", ui-monospace, monospace']);
  });

  it('the dark theme overrides exactly its eleven palette colours and the five text tones', () => {
    const dark = block(read('theme.css'), ':root[data-theme="dark"]');
    const names = [...dark.matchAll(/(--[a-z0-9-]+)\s*:/g)].map((m) => m[1]);
    expect(names.sort()).toEqual(
      [
        '--bg',
        '--bg-elev',
        '--bg-sunken',
        '--ink',
        '--ink-2',
        '--ink-3',
        '--line',
        '--line-soft',
        '--primary',
        '--primary-ink',
        '--accent-soft',
      ].sort(),
    );
    // Coloured text and the ink on coloured fills take their own tones on dark surfaces.
    const text = block(read('theme.css'), ':root[data-theme="dark"],\n.start-screen');
    expect([...text.matchAll(/(--[a-z0-9-]+)\s*:/g)].map((m) => m[1]).sort()).toEqual(
      ['--accent', '--accent-ink', '--bad', '--good', '--warn'].sort(),
    );
  });

  it('keeps hover styles behind a fine pointer that can hover', () => {
    for (const file of ['states.css', 'desktopPanes.css']) {
      const css = read(file);
      const hoverBlock = css.indexOf('@media (hover: hover) and (pointer: fine)');
      expect(hoverBlock, file).toBeGreaterThan(0);
      const outside = css.slice(0, hoverBlock).match(/:hover/g) ?? [];
      expect(outside, file).toEqual([]);
    }
    // The other sheets leave every hover state to those two.
    for (const file of [...baseSheets.filter((f) => f !== 'states.css'), 'desktop.css']) expect(read(file), file).not.toMatch(/:hover/);
  });

  it('spares motion-keep elements only from the page preference, not from the system one', () => {
    const css = read('motion.css');
    const [page, system] = css.split('@media (prefers-reduced-motion: reduce)');
    expect(page).toContain(':root[data-reduce-motion] *:not(.motion-keep)::after');
    expect(page).toContain('animation-delay: 0s !important');
    expect(system).not.toContain('motion-keep');
    expect(system).not.toContain('delay');
    expect(system).toContain('::backdrop');
  });

  // A transition of any length on an element whose rules name no property
  // transitions every property it has: a theme switch would then restyle the
  // page a frame at a time.
  it('switches transitions off under both preferences instead of shortening them', () => {
    const css = read('motion.css').replace(/\/\*[\s\S]*?\*\//g, '');
    const [page, system] = css.split('@media (prefers-reduced-motion: reduce)');
    for (const part of [page, system]) {
      expect(part).toContain('transition: none !important');
      expect(part).not.toMatch(/transition-(duration|property|delay)\s*:/);
    }
  });
});
