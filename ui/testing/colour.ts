// Colour arithmetic for tests of the style sheets: CSS colours as 8-bit sRGB
// and the contrast ratio between two of them, as WCAG 2 defines it.

// OKLCH (L in %, C, h in degrees) to OKLab (L from 0 to 1).
export function oklchToOklab(l: number, c: number, h: number): [number, number, number] {
  return [l / 100, c * Math.cos((h * Math.PI) / 180), c * Math.sin((h * Math.PI) / 180)];
}

// OKLCH (L in %, C, h in degrees) to 8-bit sRGB, as CSS Color 4 defines it (out-of-gamut channels clipped).
export function oklchToSrgb(l: number, c: number, h: number): number[] {
  return oklabToSrgb(...oklchToOklab(l, c, h));
}

export function oklabToSrgb(L: number, a: number, b: number): number[] {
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

export interface Oklch {
  l: number;
  c: number;
  h: number;
}

export function parseOklch(value: string): Oklch | null {
  const m = /^oklch\(([\d.]+)%\s+([\d.]+)\s+([\d.]+)\)$/.exec(value.trim());
  return m ? { l: Number(m[1]), c: Number(m[2]), h: Number(m[3]) } : null;
}

// `oklch(L% C h)`, `#rgb` or `#rrggbb`.
export function cssToSrgb(value: string): number[] {
  const o = parseOklch(value);
  if (o) return oklchToSrgb(o.l, o.c, o.h);
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value.trim())?.[1];
  if (!hex) throw new Error(`not a colour this helper reads: ${value}`);
  const full = hex.length === 3 ? [...hex].map((d) => d + d).join('') : hex;
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16));
}

function luminance([r, g, b]: number[]): number {
  const f = (v: number) => {
    const x = v / 255;
    return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
}

export function contrastRatio(a: number[], b: number[]): number {
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

// `color-mix(in oklab, x p%, y)` of two OKLCH colours.
export function mixOklab(x: Oklch, y: Oklch, p: number): number[] {
  const [u, v] = [oklchToOklab(x.l, x.c, x.h), oklchToOklab(y.l, y.c, y.h)];
  return oklabToSrgb(...(u.map((n, i) => n * p + v[i]! * (1 - p)) as [number, number, number]));
}

// `fg` at `alpha` over `bg`.
export function over(fg: number[], bg: number[], alpha: number): number[] {
  return fg.map((v, i) => Math.round(v * alpha + bg[i]! * (1 - alpha)));
}
