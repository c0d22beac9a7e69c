// The native window paints the start screens' colour before the page has
// drawn anything; that colour is a constant of the native build and must stay
// the page's --navy-bg, or the window flashes from one navy to another.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { oklchToSrgb } from '../testing/colour';

const here = dirname(fileURLToPath(import.meta.url));

describe('start colour', () => {
  it("the native window background is the start screens' --navy-bg", () => {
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
