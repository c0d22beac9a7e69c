// The generator's texts read at 4.5:1 and its slider track stands out at 3:1
// against the card they sit on, in the light and the dark theme and in the
// navy look it takes when opened from the create-vault form. The colours are
// read from the style sheets, so a changed tone is checked as it is written.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { contrastRatio, cssToSrgb, mixOklab, over, parseOklch, type Oklch } from '../../testing/colour';
import { scoreColorFor } from './generatorModel.svelte';

const here = dirname(fileURLToPath(import.meta.url));
const read = (path: string) => readFileSync(join(here, path), 'utf8');
const theme = read('../../styles/theme.css');
// The shared sheets, in one text: the rules may move between them.
const base = readdirSync(join(here, '../../styles'))
  .filter((name) => name.endsWith('.css') && name !== 'theme.css')
  .map((name) => read(`../../styles/${name}`))
  .join('\n');
const content = read('GeneratorContent.svelte');
const screen = read('GeneratorScreen.svelte');

type Vars = Record<string, string>;

function declarations(css: string, selector: string): Vars {
  const start = css.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no rule ${selector}`);
  const body = css.slice(css.indexOf('{', start) + 1, css.indexOf('}', start));
  return Object.fromEntries([...body.matchAll(/([a-z-]+|--[a-z0-9-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const light = declarations(theme, ':root');
const startTones = declarations(theme, ':root[data-theme="dark"],\n.start-screen');
const dark = { ...light, ...declarations(theme, ':root[data-theme="dark"]'), ...startTones };
const navyLook = declarations(screen, '.gen-navy');
const navyCard = declarations(screen, '.gen-navy :global(.card)').background;

/** Splits at the commas outside parentheses. */
function args(list: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let from = 0;
  [...list].forEach((ch, i) => {
    if (ch === '(') depth++;
    else if (ch === ')') depth--;
    else if (ch === ',' && depth === 0) {
      out.push(list.slice(from, i).trim());
      from = i + 1;
    }
  });
  return [...out, list.slice(from).trim()];
}

/** A colour as written, with its variables looked up, down to a literal. */
function literal(value: string, vars: Vars): string {
  const v = /^var\((--[a-z0-9-]+)(?:,\s*(.+))?\)$/.exec(value.trim());
  if (!v) return value.trim();
  if (vars[v[1]] !== undefined) return literal(vars[v[1]], vars);
  if (v[2] === undefined) throw new Error(`no value for ${v[1]}`);
  return literal(v[2], vars);
}

function oklch(value: string): Oklch {
  if (/^#f{3}(f{3})?$/i.test(value)) return { l: 100, c: 0, h: 0 };
  const o = parseOklch(value);
  if (!o) throw new Error(`not an OKLCH colour: ${value}`);
  return o;
}

/** The colour `value` paints over `surface`, in sRGB. */
function paint(value: string, vars: Vars, surface: number[]): number[] {
  const text = literal(value, vars);
  const mix = /^color-mix\(in oklab,\s*(.+)\)$/.exec(text);
  if (mix) {
    const [a, b] = args(mix[1]);
    const [, first, weight] = /^(.+)\s+([\d.]+)%$/.exec(a)!;
    return mixOklab(oklch(literal(first, vars)), oklch(literal(b, vars)), Number(weight) / 100);
  }
  const rgba = /^rgb\((\d+) (\d+) (\d+) \/ ([\d.]+)%\)$/.exec(text);
  if (rgba)
    return over(
      [1, 2, 3].map((i) => Number(rgba[i])),
      surface,
      Number(rgba[4]) / 100,
    );
  return cssToSrgb(text);
}

interface Look {
  vars: Vars;
  card: number[];
}

// The navy screen takes the start screens' text tones when it carries their class.
const takesStartTones = /class:start-screen=\{navy\}/.test(screen);

function navy(palette: Vars): Look {
  const vars = { ...palette, ...(takesStartTones ? startTones : {}), ...navyLook };
  return { vars, card: paint(navyCard, vars, cssToSrgb(vars['--navy-bg'])) };
}

const looks: Array<[string, Look]> = [
  ['light', { vars: light, card: cssToSrgb(light['--bg-elev']) }],
  ['dark', { vars: dark, card: cssToSrgb(literal('var(--bg-elev)', dark)) }],
  ['navy, light theme', navy(light)],
  ['navy, dark theme', navy(dark)],
];

const SMALL_TEXT = 4.5;
const CONTROL_EDGE = 3;

describe('generator contrast', () => {
  it.each(looks)('%s: the slider track against the card', (_, look) => {
    const track = paint(declarations(content, '.vault-range').background, look.vars, look.card);
    expect(contrastRatio(track, look.card)).toBeGreaterThanOrEqual(CONTROL_EDGE);
  });

  it.each(looks)('%s: every text on the card', (name, look) => {
    const texts: Array<[string, string]> = [
      ...['.gen-caption', '.gen-estimating', '.gen-entropy', '.gen-count-unit', '.gen-bounds', '.gen-row-sub'].map(
        (selector): [string, string] => [selector, declarations(content, selector).color],
      ),
      // The strength word and the crack-time line, at every score.
      ...[0, 1, 2, 3, 4].map((score): [string, string] => [`score ${score}`, scoreColorFor(score)]),
      // The password's digits and symbols.
      ['.num', declarations(base, '.pwd-display .num').color],
      [
        '.sym',
        name.startsWith('navy')
          ? declarations(screen, '.gen-navy :global(.pwd-display .sym)').color
          : declarations(base, '.pwd-display .sym').color,
      ],
    ];
    const low = texts
      .map(([text, value]) => [text, contrastRatio(paint(value, look.vars, look.card), look.card)] as const)
      .filter(([, ratio]) => ratio < SMALL_TEXT)
      .map(([text, ratio]) => `${text} ${ratio.toFixed(2)}`);
    expect(low).toEqual([]);
  });

  it.each(looks)('%s: the chosen separator on its fill', (_, look) => {
    const rule = declarations(content, '.gen-sep.gen-sep-on');
    const fill = paint(rule.background, look.vars, look.card);
    expect(contrastRatio(paint(rule.color, look.vars, fill), fill)).toBeGreaterThanOrEqual(SMALL_TEXT);
  });
});
