// A theme switch with reduced motion on, in the desktop frame of an empty
// vault at 1200 x 800: the transitions the switch starts, and the time and
// frames from the switch until no transition runs and the styles hold still.
// With --before PATH an older build runs too, the two taking turns, each a
// fresh program. Run through bench/theme, which provides the X server and
// the session bus. Prints numbers only; nothing is asserted.
//
//   node bench/theme.mjs --real PATH [--before PATH] [-n RUNS (3)] [--switches N (6)]
import { mean, ms, options, p50, report as head, run as bench } from './lib/report.mjs';
import { createLocalVault } from '../tests/e2e/flows.mjs';
import { closeSession } from './lib/page.mjs';
import { launch, makeHome } from '../tests/e2e/wd.mjs';

const PASSWORD = 'Zq8!vR2#pL5@xW-bench';
const SETTLE_FRAMES = 2; // frames in a row without a running transition

// One switch, in the page: the transitions running once the new styles are
// computed, then frames until two in a row run none.
const SWITCH = `
  const done = arguments[arguments.length - 1];
  const root = document.documentElement;
  root.setAttribute('data-reduce-motion', '');
  const running = () => document.getAnimations().filter((a) => a.playState === 'running').length;
  const t0 = performance.now();
  if (root.getAttribute('data-theme') === 'dark') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', 'dark');
  void root.offsetWidth;
  const started = running();
  const styled = performance.now() - t0;
  let frames = 0;
  let calm = 0;
  const frame = () => {
    frames++;
    calm = running() === 0 ? calm + 1 : 0;
    if (calm >= ${SETTLE_FRAMES} || frames > 600) done({ started, styled, settled: performance.now() - t0, frames });
    else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

async function one(binary, switches) {
  const home = makeHome('kelvo-theme-');
  const s = await launch({ env: home.env, binary });
  try {
    await s.cmd('POST', '/window/rect', { width: 1200, height: 800 });
    await createLocalVault(s, PASSWORD);
    const out = [];
    for (let i = 0; i < switches; i++) out.push(await s.executeAsync(SWITCH));
    return out;
  } finally {
    await closeSession(s, home);
  }
}

bench(async () => {
  const o = options('theme', { '-n --runs': ['runs', 3], '--switches': ['switches', 6], '--before': ['before', null, String] }, { paths: ['before'] });
  const sides = o.before ? [['before', o.before], ['now', o.real]] : [['now', o.real]];
  const got = Object.fromEntries(sides.map(([k]) => [k, []]));
  for (let r = 0; r < o.runs; r++) for (const [k, bin] of sides) got[k].push(...(await one(bin, o.switches)));
  head(`theme bench: ${o.runs} run(s) of ${o.switches} theme switches each, reduced motion on, desktop frame of an empty vault`,
    ...sides.map(([k, bin]) => `${k}: ${bin}`), 'times in ms, measured in the page; the builds take turns, a fresh program each');
  for (const [k] of sides) {
    const v = got[k];
    console.log(`   ${k.padEnd(6)} transitions started p50 ${String(p50(v.map((x) => x.started))).padStart(5)}  ` +
      `styles computed p50 ${ms(p50(v.map((x) => x.styled))).padStart(6)}  ` +
      `settled p50 ${ms(p50(v.map((x) => x.settled))).padStart(7)} (mean ${ms(mean(v.map((x) => x.settled)))})  ` +
      `frames p50 ${p50(v.map((x) => x.frames))}  n ${v.length}`);
  }
});
