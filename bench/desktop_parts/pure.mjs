// With the bundler at hand: the frame's pure steps bundled from ui/ (and with
// --before-ui from an older tree's), timed in the page on the store's contents.
import { pageBundle } from '../lib/page.mjs';

// The frame's and the column's pure steps bundled from the page's own sources
// and run in the page's engine on the store's contents: what of an input's
// task they take. Null when the bundler is missing.
export const pureBundle = (ui) =>
  pageBundle('__desktopPure', {
    'desktop/frame': ['entryCounts', 'noteCounts', 'notesOfView', 'recentIds'],
    'desktop/frameSearch': ['entriesOfView', 'prepareFrameTexts'],
    'lib/model/entrySearch': ['filterEntries', 'groupEntries', 'prepareSearchTexts'],
    'lib/model/noteGroups': ['groupNotes'],
    'lib/model/listMemo': ['noteReplaced'],
    'lib/ui/flattenGroups': ['flattenGroups'],
    'lib/ui/windowing': ['layoutGroups', 'visibleWindow'],
  }, ui);

// Each step the mean of several calls (the page's clock counts whole
// milliseconds). The steps keep their results per list, so each call gets a
// list of its own: a copy (the same records) for a list the column has not
// shown yet, or a copy with one record replaced for a pin, noted as the
// store notes it.
export async function pureSteps(s, bundle) {
  return s.execute(
    `${bundle}
     const P = globalThis.__desktopPure;
     delete globalThis.__desktopPure;
     const v = window.__KELVO_STORES__.vaultStore;
     const entries = v.entries;
     const reps = 10;
     // The script is evaluated afresh for each call of pureSteps, so its code
     // starts cold: three inputs first warm it up, untimed, in the same order.
     const warm = 3;
     const time = (make, f) => {
       const inputs = Array.from({ length: warm + reps }, make);
       for (const x of inputs.slice(0, warm)) f(x);
       const t0 = performance.now();
       for (const x of inputs.slice(warm)) f(x);
       return (performance.now() - t0) / reps;
     };
     const copy = () => entries.slice();
     // A list the column has not shown, its search texts made as the frame makes them between
     // frames. A list filtered just before (an empty one) keeps the last input's result from
     // being carried over to it.
     const fresh = () => P.entriesOfView([], 'fav', '');
     const freshList = () => P.filterEntries([], { view: 'fav', category: null, query: '' });
     const prepared = () => {
       const l = entries.slice();
       P.prepareFrameTexts(l, { schedule: (run) => run(), sliceMs: 1e9 });
       return l;
     };
     // The same for the full-screen list's search.
     const listPrepared = () => {
       const l = entries.slice();
       P.prepareSearchTexts(l, { schedule: (run) => run(), sliceMs: 1e9 });
       return l;
     };
     // The view shown, then pins one after another (as above), each list filtered in turn.
     const pinnedAfter = (view) => {
       chained = entries.slice();
       P.entriesOfView(chained, view, '');
       return pinned;
     };
     let flips = 0;
     // Pins one after another, each list made from the last as the store makes
     // it, noting the place it replaced.
     let chained = entries;
     const pinned = () => {
       const list = chained.slice();
       const i = 1 + (flips++ % 50);
       list[i] = { ...list[i], fav: !list[i].fav, used: Date.now() };
       P.noteReplaced(chained, list, [i]);
       return (chained = list);
     };
     const column = (list) => {
       const g = P.groupEntries(list);
       P.flattenGroups(g, (x) => x.entries);
       P.visibleWindow(P.layoutGroups(g.map((x) => ({ key: x.key, count: x.entries.length })), 32, 58), 0, 560, 200);
     };
     // Primes the kept results a pin starts from.
     P.entryCounts(entries);
     column(entries);
     return {
       pinnedFav: time(pinnedAfter('fav'), (l) => P.entriesOfView(l, 'fav', '')),
       pinnedCategory: time(pinnedAfter('category:none'), (l) => P.entriesOfView(l, 'category:none', '')),
       recentIds: time(copy, (l) => P.recentIds(l)),
       countsFresh: time(copy, (l) => P.entryCounts(l.slice())),
       noteCounts: time(() => v.notes.slice(), (l) => P.noteCounts(l)),
       viewWeak: time(copy, (l) => (fresh(), P.entriesOfView(l, 'weak', ''))),
       viewQuery: time(prepared, (l) => (fresh(), P.entriesOfView(l, 'all', 'b'))),
       viewNarrowed: time(() => {
         const l = prepared();
         P.entriesOfView(l, 'all', 'b');
         return l;
       }, (l) => P.entriesOfView(l, 'all', 'ba')),
       listQuery: time(listPrepared, (l) => (freshList(), P.groupEntries(P.filterEntries(l, { view: 'all', category: null, query: 'b' })))),
       groupAll: time(copy, (l) => P.groupEntries(l.slice())),
       columnAll: time(copy, (l) => column(l.slice())),
       notesAll: time(() => v.notes.slice(), (l) => P.groupNotes(P.notesOfView(l, 'notes:all', ''))),
       pin: time((chained = entries, pinned), (l) => {
         P.entryCounts(l);
         column(P.entriesOfView(l, 'all', ''));
       }),
       passwords: time(copy, (l) => l.map((e) => e.password ?? '')),
     };`,
  );
}
