// Control edges that must show before any focus: the update banner's "Later"
// button, the category picker's name field, and the global switch and square
// icon button in every state. Their edge, and the focus ring
// (the accent) drawn around them, read at 3:1 against what they sit on, in
// the light and the dark theme. The colours are read from the sheets as written.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { contrastRatio, cssToSrgb, mixOklab, parseOklch } from '../testing/colour';

const here = dirname(fileURLToPath(import.meta.url));
const read = (path: string) => readFileSync(join(here, path), 'utf8');
const theme = read('../styles/theme.css');

type Vars = Record<string, string>;

function declarations(css: string, selector: string): Vars {
  const start = css.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no rule ${selector}`);
  const body = css.slice(css.indexOf('{', start) + 1, css.indexOf('}', start));
  return Object.fromEntries([...body.matchAll(/([a-z-]+|--[a-z0-9-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const light = { ...declarations(theme, ':root'), ...declarations(theme, '.desktop-mode') };
const dark = {
  ...light,
  ...declarations(theme, ':root[data-theme="dark"]'),
  ...declarations(theme, ':root[data-theme="dark"],\n.start-screen'),
  ...declarations(theme, ':root[data-theme="dark"] .desktop-mode'),
};

const resolve = (vars: Vars, value: string): string => value.replace(/var\((--[a-z0-9-]+)\)/, (_, name: string) => vars[name]!);
const oklch = (vars: Vars, value: string) => parseOklch(resolve(vars, value))!;
const srgb = (vars: Vars, value: string) => cssToSrgb(resolve(vars, value));
// The colour of `1px solid X`.
const edgeOf = (border: string) => border.replace(/^\S+\s+solid\s+/, '');

const banner = read('sync/UpdateBanner.svelte');
const picker = read('entries/CategoryPicker.svelte');
const later = declarations(banner, '.update-later,\n  .ds-update-later');
const pickerInput = declarations(picker, '.picker-input');
const controls = read('../styles/controls.css');
const states = read('../styles/states.css');
const toggle = declarations(controls, '.toggle');
const toggleOn = declarations(controls, '.toggle.on');
const iconBtn = declarations(controls, '.icon-btn');
const iconBtnHover = declarations(states, '.icon-btn:hover:not(:disabled)');

describe.each([
  ['light', light],
  ['dark', dark],
])('control edges in the %s theme', (_, vars) => {
  // The banner's tints: the accent mixed into the page (home) or the pane (column).
  const tints = [0.12, 0.1].map((p) => mixOklab(oklch(vars, 'var(--accent)'), oklch(vars, 'var(--bg)'), p));

  it('the "Later" button shows its edge and its focus ring on the banner', () => {
    const edge = srgb(vars, edgeOf(later.border!));
    for (const tint of tints) {
      expect(contrastRatio(edge, tint)).toBeGreaterThanOrEqual(3);
      expect(contrastRatio(srgb(vars, 'var(--accent)'), tint)).toBeGreaterThanOrEqual(3);
    }
  });

  it('the category name field shows its box on the card before it is focused', () => {
    const card = srgb(vars, 'var(--bg-elev)');
    expect(contrastRatio(srgb(vars, edgeOf(pickerInput.border!)), card)).toBeGreaterThanOrEqual(3);
    expect(contrastRatio(srgb(vars, 'var(--accent)'), card)).toBeGreaterThanOrEqual(3);
  });

  // The switch and the icon button sit on the page, on cards and on the panes.
  const surfaces = ['--bg', '--bg-elev', '--bg-sunken', '--pane-bg', '--pane-elev'];
  it.each([
    ['the switch, off', () => toggle['border']!],
    ['the switch, on', () => `1px solid ${toggleOn['border-color']!}`],
    ['the icon button', () => iconBtn['border']!],
    ['the icon button, hovered', () => `1px solid ${iconBtnHover['border-color']!}`],
  ])('%s shows its edge on every surface', (_, border) => {
    const edge = srgb(vars, edgeOf(border()));
    for (const surface of surfaces) {
      const ground = srgb(vars, resolve(vars, vars[surface]!));
      expect(contrastRatio(edge, ground), surface).toBeGreaterThanOrEqual(3);
    }
  });
});
