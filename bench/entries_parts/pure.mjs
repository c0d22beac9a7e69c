// The entry list's pure steps, bundled from the page's own sources and run in
// the page's engine on the store's entries.
import { pageBundle } from '../lib/page.mjs';
import { QUERIES } from './page.mjs';

// The list's pure steps (filter, groups, rows in view) bundled from the
// page's own sources and run in the page's engine on the store's entries:
// what of a keystroke's task they take. Null when the bundler is missing.
export const pureBundle = () =>
  pageBundle('__entriesPure', {
    'lib/model/entrySearch': ['filterEntries', 'groupEntries', 'prepareSearchTexts'],
    'lib/ui/windowing': ['layoutGroups', 'visibleWindow'],
  });

// The steps keep their results per list (a longer query filters the last
// result, groups are kept per list), so each of the 10 passes over a query's
// prefixes gets a list of its own: a copy, the same records, as the store's
// list is after a change the screen has not filtered yet.
export async function pureSteps(s, bundle) {
  return s.execute(
    `${bundle}
     const P = globalThis.__entriesPure;
     const entries = window.__KELVO_STORES__.vaultStore.entries;
     P.prepareSearchTexts(entries, { schedule: (run) => run(), sliceMs: 1e9 });
     const out = [];
     const reps = 10;
     for (const q of arguments[0]) {
       const steps = Array.from({ length: q.length }, (_, i) => ({ query: q.slice(0, i + 1), filter: 0, group: 0, rows: 0, n: 0 }));
       for (let k = 0; k < reps; k++) {
         const list = entries.slice();
         for (const step of steps) {
           // The page's clock counts whole milliseconds: each step's time is the mean over the passes.
           const t0 = performance.now();
           const f = P.filterEntries(list, { view: 'all', category: null, query: step.query });
           const t1 = performance.now();
           const g = P.groupEntries(f);
           const t2 = performance.now();
           const l = P.layoutGroups(g.map((x) => ({ key: x.key, count: x.entries.length })), 34, 64);
           P.visibleWindow(l, 0, 500, 400);
           const t3 = performance.now();
           step.filter += (t1 - t0) / reps;
           step.group += (t2 - t1) / reps;
           step.rows += (t3 - t2) / reps;
           step.n = f.length;
         }
       }
       out.push(...steps);
     }
     delete globalThis.__entriesPure;
     return out;`,
    QUERIES,
  );
}
