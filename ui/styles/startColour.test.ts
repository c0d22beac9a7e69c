// The native window paints the start screens' colour before the page has
// drawn anything; that colour is a constant of the native build and must stay
// the page's --navy-bg, or the window flashes from one navy to another.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const here = dirname(fileURLToPath(import.meta.url));

// OKLCH (L in %, C, h in degrees) to 8-bit sRGB, as CSS Color 4 defines it.
function oklchToSrgb(l: number, c: number, h: number): number[] {
  const L = l / 100;
  const a = c * Math.cos((h * Math.PI) / 180);
  const b = c * Math.sin((h * Math.PI) / 180);
  const l_ = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m_ = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s_ = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const linear = [
    4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_,
    -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_,
    -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_,
  ];
  const gamma = (x: number) => (x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055);
  return linear.map((x) => Math.round(Math.min(1, Math.max(0, gamma(x))) * 255));
}

describe('start colour', () => {
  it('the native window background is the start screens\' --navy-bg', () => {
    const theme = readFileSync(join(here, 'theme.css'), 'utf8');
    const m = /--navy-bg:\s*oklch\(([\d.]+)%\s+([\d.]+)\s+([\d.]+)\)/.exec(theme)!;
    const page = oklchToSrgb(Number(m[1]), Number(m[2]), Number(m[3]));

    const header = readFileSync(join(here, '../../src/lib/context.hpp'), 'utf8');
    const hex = /kStartBackground = "#([0-9a-f]{6})"/i.exec(header)![1];
    const native = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
    expect(native).toEqual(page);
  });

  it('the dark theme keeps the same navy, so the colour needs no scheme', () => {
    const theme = readFileSync(join(here, 'theme.css'), 'utf8');
    const dark = theme.slice(theme.indexOf(':root[data-theme="dark"]'));
    expect(dark.slice(0, dark.indexOf('}'))).not.toContain('--navy-bg');
  });
});
