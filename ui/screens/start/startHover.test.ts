// The first-run screen's ghost buttons (Cancel while waiting for Google and on
// the import form) on hover: the page-wide ghost hover is drawn for light
// surfaces, so the navy screen must outrank it with a tone that keeps its
// white text readable.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { contrastRatio, cssToSrgb, over } from '../../testing/colour';

const here = dirname(fileURLToPath(import.meta.url));
const read = (rel: string) => readFileSync(join(here, rel), 'utf8');

/** The rules inside the fine-pointer hover block of a sheet, as [selector, body]. */
function hoverRules(css: string): [string, string][] {
  const start = css.indexOf('@media (hover: hover) and (pointer: fine) {');
  if (start < 0) return [];
  const rules: [string, string][] = [];
  let depth = 0;
  let at = css.indexOf('{', start) + 1;
  for (let i = at; i < css.length; i++) {
    if (css[i] === '{') {
      if (depth === 0) rules.push([css.slice(at, i).trim(), '']);
      depth++;
      at = i + 1;
    } else if (css[i] === '}') {
      if (depth === 0) break;
      depth--;
      rules[rules.length - 1]![1] = css.slice(at, i);
      at = i + 1;
    }
  }
  return rules;
}

/** Classes, attributes and pseudo-classes of a compound selector; a scoped component rule adds one class. */
const weight = (selector: string, scoped: boolean) => (selector.match(/[.:[]/g) ?? []).length + (scoped ? 1 : 0);

describe('first-run ghost buttons on hover', () => {
  const screen = read('OnboardingScreen.svelte');
  const style = screen.slice(screen.indexOf('<style>'));
  const globalHover = hoverRules(read('../../styles/states.css')).find(([s]) => s.startsWith('.btn-ghost:hover'))!;

  it('outrank the page-wide ghost hover and keep white text at 4.5:1 on the navy', () => {
    expect(globalHover, 'the page-wide rule this guards against').toBeDefined();
    const own = hoverRules(style).find(([s]) => s.includes('.dark-ghost:hover'));
    expect(own, 'a hover rule of the screen for .dark-ghost').toBeDefined();
    const [selector, body] = own!;
    expect(weight(selector, true)).toBeGreaterThan(weight(globalHover[0], false));
    const [, r, g, b, a] = /background:\s*rgb\((\d+) (\d+) (\d+) \/ (\d+)%\)/.exec(body)!.map(Number);
    const navy = cssToSrgb(/--navy-bg:\s*([^;]+);/.exec(read('../../styles/theme.css'))![1]!);
    const surface = over([r!, g!, b!], navy, a! / 100);
    expect(contrastRatio(cssToSrgb('#fff'), surface)).toBeGreaterThanOrEqual(4.5);
  });
});
