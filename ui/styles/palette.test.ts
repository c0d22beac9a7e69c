// Small text in the palette's text colours reads at 4.5:1 or more on every
// surface of its theme, and text on the strong fills likewise; the tones moved
// only in lightness, so each keeps its chroma and hue.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { contrastRatio, cssToSrgb, mixOklab, over, parseOklch } from '../testing/colour';

const here = dirname(fileURLToPath(import.meta.url));
const theme = readFileSync(join(here, 'theme.css'), 'utf8');
const base = readFileSync(join(here, 'controls.css'), 'utf8');

function variables(selector: string): Record<string, string> {
  const start = theme.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no block ${selector}`);
  const body = theme.slice(start, theme.indexOf('}', start));
  return Object.fromEntries([...body.matchAll(/(--[a-z0-9-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const light = variables(':root');
const darkText = variables(':root[data-theme="dark"],\n.start-screen');
const dark = { ...light, ...variables(':root[data-theme="dark"]'), ...darkText };
const darkPanes = variables(':root[data-theme="dark"] .desktop-mode');
// The navy start screens keep the light surfaces' variables but take the dark text colours.
const start = { ...light, ...darkText };

const TEXT = ['--ink-3', '--accent', '--good', '--warn', '--bad'];
const SMALL_TEXT = 4.5;

function ratio(palette: Record<string, string>, fg: string, bg: string): number {
  return contrastRatio(cssToSrgb(palette[fg] ?? fg), cssToSrgb(palette[bg] ?? bg));
}

describe('palette contrast', () => {
  it.each([
    // theme, its palette, the surfaces text is drawn on
    ['light', light, ['--bg', '--bg-elev', '--bg-sunken', '--accent-soft']],
    ['dark', dark, ['--bg', '--bg-elev', '--bg-sunken', '--accent-soft', ...Object.values(darkPanes)]],
  ] as const)('%s: each text colour on each surface', (_, palette, surfaces) => {
    for (const fg of TEXT) {
      for (const bg of surfaces) expect(ratio(palette, fg, bg), `${fg} on ${bg}`).toBeGreaterThanOrEqual(SMALL_TEXT);
    }
  });

  it('start screens: the coloured texts on the navy', () => {
    for (const fg of ['--accent', '--good', '--warn', '--bad']) {
      expect(ratio(start, fg, '--navy-bg'), fg).toBeGreaterThanOrEqual(SMALL_TEXT);
    }
  });

  it.each([
    ['light', light],
    ['dark', dark],
    ['start screens', start],
  ] as const)('%s: the fill ink on the accent and on the alarm colour', (_, palette) => {
    for (const fill of ['--accent', '--bad']) expect(ratio(palette, '--accent-ink', fill), fill).toBeGreaterThanOrEqual(SMALL_TEXT);
  });

  it.each([
    // variable, chroma, hue of the original tone
    ['--ink-3', 0.02, 260],
    ['--accent', 0.18, 255],
    ['--good', 0.14, 155],
    ['--warn', 0.15, 75],
    ['--bad', 0.21, 25],
  ])('%s keeps chroma %s and hue %s in both themes', (name, c, h) => {
    for (const palette of [light, dark]) {
      const tone = parseOklch(palette[name]!);
      expect(tone && { c: tone.c, h: tone.h }, name).toEqual({ c, h });
    }
  });

  it('category chips: the label, mixed towards the ink, on its 14 % tint, for every colour in both themes', () => {
    const chip = base.slice(base.indexOf('.chip.cat-chip {'), base.indexOf('}', base.indexOf('.chip.cat-chip {')));
    const weight = Number(/color: color-mix\(in oklab, var\(--c\) (\d+)%, var\(--ink\)\)/.exec(chip)![1]) / 100;
    const colours = Object.keys(light).filter((k) => k.startsWith('--cat-'));
    expect(colours).toHaveLength(12);
    for (const [palette, surfaces] of [
      [light, ['--bg', '--bg-elev', '--bg-sunken']],
      [dark, ['--bg', '--bg-elev', '--bg-sunken', ...Object.values(darkPanes)]],
    ] as const) {
      for (const name of colours) {
        const c = parseOklch(palette[name]!)!;
        const text = mixOklab(c, parseOklch(palette['--ink']!)!, weight);
        for (const surface of surfaces) {
          const tint = over(cssToSrgb(palette[name]!), cssToSrgb(palette[surface] ?? surface), 0.14);
          expect(contrastRatio(text, tint), `${name} on ${surface}`).toBeGreaterThanOrEqual(SMALL_TEXT);
        }
      }
    }
  });
});
