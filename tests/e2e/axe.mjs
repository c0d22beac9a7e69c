// The accessibility checker in the real window: axe-core's script is run in
// the page through WebDriver (never bundled into the program), then axe.run
// answers the rules the page breaks. Only serious and critical findings count.
// axe.configure is never called: its locale templates need new Function,
// which the page's content policy refuses.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
export const AXE_SCRIPT = join(HERE, '../../ui/node_modules/axe-core/axe.min.js');
const COUNTED = ['serious', 'critical'];

let source = null;

// Runs axe's script once per page life; a reload drops it and it is run again.
export async function injectAxe(s) {
  if (await s.execute("return typeof window.axe?.run === 'function'")) return;
  source ??= readFileSync(AXE_SCRIPT, 'utf8');
  const ok = await s.execute(`${source}\n;return typeof window.axe?.run === 'function';`);
  if (!ok) throw new Error('axe-core did not load in the page');
}

// Waits for the page's finite animations and transitions (fades, slides) to
// end, so colours are measured as they settle; endless ones (spinners,
// breathing logos) are left running, and paused ones hold still. One that ends may start another, so the
// page counts as settled only when two frames pass with none left unfinished.
// A page that never settles fails: its colours would be measured mid-fade.
export async function settleAnimations(s, timeout = 20_000) {
  const r = await s.executeAsync(
    `const [limit, done] = arguments;
     const end = performance.now() + limit;
     const unfinished = () => document.getAnimations().filter((a) =>
       a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
     const frame = () => new Promise((r) => requestAnimationFrame(r));
     (async () => {
       for (;;) {
         const left = unfinished();
         if (left.length === 0) {
           await frame();
           await frame();
           if (unfinished().length === 0) return { ok: true };
           continue;
         }
         if (performance.now() > end) {
           return { ok: false, left: left.map((a) => \`\${a.constructor.name} \${a.animationName ?? a.transitionProperty ?? ''} \${a.playState} on \${a.effect?.target?.outerHTML?.slice(0, 120) ?? '?'}\`) };
         }
         await Promise.race([
           Promise.all(left.map((a) => a.finished.catch(() => null))),
           new Promise((r) => setTimeout(r, Math.max(0, end - performance.now()))),
         ]);
       }
     })().then(done, (e) => done({ ok: false, left: [String(e)] }));`,
    timeout,
  );
  if (!r?.ok) throw new Error(`animations still running after ${timeout} ms:\n  ${(r?.left ?? []).join('\n  ')}`);
}

// Serious and critical violations in `context` (a selector or the whole
// document): each with its rule, impact, help text and the nodes it names.
export async function axeViolations(s, { context = null, rules = null } = {}) {
  await injectAxe(s);
  await settleAnimations(s);
  const r = await s.execute(
    `const [context, rules, counted] = arguments;
     const options = { resultTypes: ['violations'] };
     if (rules) options.runOnly = { type: 'rule', values: rules };
     return window.axe.run(context ?? document, options).then(
       (res) => ({ ok: true, violations: res.violations
         .filter((v) => counted.includes(v.impact))
         .map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => ({
           target: n.target.join(' '), html: n.html.slice(0, 160), summary: n.failureSummary ?? '' })) })) }),
       (e) => ({ ok: false, error: String(e && e.stack || e) }));`,
    context,
    rules,
    COUNTED,
  );
  if (!r.ok) throw new Error(`axe.run failed: ${r.error}`);
  return r.violations;
}

// One line per node: "rule (impact) target: why", readable in a test failure.
export function summarize(violations) {
  return violations
    .flatMap((v) =>
      v.nodes.map((n) => `${v.id} (${v.impact}) ${n.target}: ${n.summary.replace(/\s+/g, ' ').trim()}\n    ${n.html}`),
    )
    .join('\n');
}

// Fails with the summary when axe finds anything serious or critical.
export async function assertAccessible(s, label, options) {
  const found = await axeViolations(s, options);
  if (found.length > 0) {
    const err = new Error(`${label}: ${found.length} serious or critical axe violation(s)\n${summarize(found)}`);
    err.violations = found;
    throw err;
  }
}

// The page in the dark or light palette; the whole theme is this one attribute.
export function setTheme(s, theme) {
  return s.execute(
    `if (arguments[0] === 'dark') document.documentElement.setAttribute('data-theme', 'dark');
     else document.documentElement.removeAttribute('data-theme');
     return document.documentElement.getAttribute('data-theme');`,
    theme,
  );
}
