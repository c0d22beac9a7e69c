// What every benchmark's Node side shares: its options, the statistics of
// its samples, the verdict of a figure against its goal, and the lines every
// report starts with.
import { cpus, loadavg } from 'node:os';
import { resolve } from 'node:path';

// ---- options -------------------------------------------------------------------

// `spec` maps the flags of one option (aliases split by spaces) to
// [key, default] or [key, default, parse]. A flag whose default is a boolean
// takes no value and sets the opposite; any other reads the next argument
// (as a number when the default is one or null and no parse is given).
// `real` names the program (--real, else $KELVO_BIN) unless `real: false`;
// `required` lists keys that must be given. Paths in `paths` are resolved.
export function options(name, spec, { argv = process.argv.slice(2), real = true, required = [], paths = [] } = {}) {
  const byFlag = new Map();
  const o = {};
  if (real) {
    o.real = process.env.KELVO_BIN;
    byFlag.set('--real', ['real', o.real, String]);
    required = ['real', ...required];
    paths = ['real', ...paths];
  }
  for (const [flags, [key, dflt, parse]] of Object.entries(spec)) {
    o[key] = dflt;
    const read = parse ?? (typeof dflt === 'number' ? Number : String);
    for (const f of flags.split(' ')) byFlag.set(f, [key, dflt, read]);
  }
  for (let i = 0; i < argv.length; i++) {
    const hit = byFlag.get(argv[i]);
    if (!hit) throw new Error(`${name}: unknown option ${argv[i]}`);
    const [key, dflt, read] = hit;
    if (typeof dflt === 'boolean') o[key] = !dflt;
    else if (i + 1 < argv.length) o[key] = read(argv[++i]);
    else throw new Error(`${name}: ${argv[i]} wants a value`);
  }
  const missing = required.filter((k) => o[k] === undefined || o[k] === null || o[k] === '');
  if (missing.length) throw new Error(`${name}: ${missing.map((k) => `--${k}`).join(' and ')} ${missing.length > 1 ? 'are' : 'is'} required`);
  for (const k of paths) if (o[k]) o[k] = resolve(o[k]);
  return o;
}

// ---- statistics ----------------------------------------------------------------

// Samples that are not finite numbers are left out.
export function quantile(values, q) {
  const v = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (v.length === 0) return NaN;
  const pos = (v.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return v[lo] + (v[hi] - v[lo]) * (pos - lo);
}
export const p50 = (v) => quantile(v, 0.5);
export const p95 = (v) => quantile(v, 0.95);
export const median = p50;
export const mean = (v) => {
  const f = v.filter(Number.isFinite);
  return f.length ? f.reduce((a, b) => a + b, 0) / f.length : NaN;
};

// ---- figures -------------------------------------------------------------------

export const ms = (x, digits = 1) => (Number.isFinite(x) ? x.toFixed(digits) : '-');
export const x2 = (x) => (Number.isFinite(x) ? `${x.toFixed(2)}x` : '-');

// A figure against its goal: a ceiling (a time, or a ratio to the floor
// measured beside it), or with `atLeast` a floor the figure must reach.
export function verdict(x, goal, { atLeast = false } = {}) {
  if (!Number.isFinite(x)) return 'not measured';
  if (atLeast) return x >= goal ? 'within' : 'UNDER';
  return x <= goal ? 'within' : 'OVER';
}

// ---- the report ----------------------------------------------------------------

// The load before the run is taken when this module loads, before any step.
const load0 = loadavg()[0];

export const machineLine = () => `  machine: ${cpus().length} CPUs, load average ${load0.toFixed(1)} before, ${loadavg()[0].toFixed(1)} after`;
export const busy = () => Math.max(load0, loadavg()[0]) > cpus().length;

// The head of a report: its title, the machine it ran on, then its own lines.
export function report(title, ...lines) {
  console.log(title);
  console.log(machineLine());
  for (const l of lines) console.log(`  ${l}`);
  console.log();
}

// Runs a benchmark's main: its exit status is 0 once it has printed its report.
export function run(main) {
  main().then(
    () => process.exit(0),
    (e) => {
      console.error(e?.stack ?? e);
      process.exit(1);
    },
  );
}
