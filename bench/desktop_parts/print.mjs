// The desktop bench's printed figures, each beside its goal and floor; with
// --before, the input figures of an older program beside ours.
import { busy, mean, ms, p50, p95, report as head, verdict, x2 } from '../lib/report.mjs';
import { formatBig, formatKinds } from '../lib/smaps.mjs';
import { HEIGHT, WIDTH } from './frame.mjs';
import { mb } from './memory.mjs';
import { CATEGORIES } from './vault.mjs';

// Input -> drawn, p95, at the small and the big vault: a frame, and two for a
// view switch at the big one.
const GOAL_INPUT_MS = { views: [16, 33], filter: [16, 16], pin: [16, 16] };
const GOAL_FPS = 57;
const GOAL_SCROLL_RATIO = 1.1;
// The process tree's RSS against the same tree holding the empty vault.
const GOAL_RSS_SMALL = 1.1;
const GOAL_RSS_BIG = 1.3;

const within = (x, goal) => verdict(x, goal);
const atLeast = (x, goal) => verdict(x, goal, { atLeast: true });

// With --before: the input figures of the older program's runs (taking turns
// with ours) beside ours.
export function sideBySide(o, before, runs) {
  const drawn = (k) => k.drawn - (k.down ?? k.t0);
  const of = (rs, size, k, f = drawn) => rs.flatMap((r) => r[size][k]).map(f);
  const floorOf = (rs, size, k) => rs.flatMap((r) => r[size].floor[k]).map(drawn);
  console.log();
  console.log(`side by side: ${o.before} (before) and ${o.real} (now), taking turns, ${o.runs} run(s) each; p50 / p95 in ms`);
  for (const [name, k] of [['view switch', 'views'], ['filter keystroke', 'filter'], ['pin', 'pin']]) {
    for (const [size, n] of [['small', o.small], ['big', o.entries]]) {
      const pair = (f) => [before, runs].map((rs) => `${ms(p50(f(rs))).padStart(6)} / ${ms(p95(f(rs))).padStart(6)}`).join('  ->  ');
      console.log(`   ${`${name} at ${n}`.padEnd(28)} drawn ${pair((rs) => of(rs, size, k))}`
        + `   drawing frame ${pair((rs) => of(rs, size, k, (x) => x.render))}   floor ${pair((rs) => floorOf(rs, size, k))}`);
    }
  }
}

export function report(o, runs) {
  const all = (size, k) => runs.flatMap((r) => r[size][k]);
  const comp = process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'off (WEBKIT_DISABLE_COMPOSITING_MODE=1)' : 'default';
  const w = runs[0].window;
  const lines = [
    `vault: ${o.entries} realistic entries, ${o.notes} notes, ${CATEGORIES} categories, put in through the store; beside it`,
    `the same steps in the same run with ${o.small} entries and ${o.smallNotes} notes`,
  ];
  if (busy()) lines.push('(more runnable tasks than CPUs: the times, and the idle frames, are those of a busy machine)');
  lines.push(`real: ${o.real} --automation (started by WebKitWebDriver); times in ms, measured in the page`);
  const missing = [...new Set(runs.flatMap((r) => [...r.missing]))];
  if (missing.length) lines.push(`NOT MEASURED, missing from the page: ${missing.join('; ')}`);
  const fills = runs.map((r) => `${ms(r.fill.small)} / ${ms(r.fill.big)}`).join(', ');
  lines.push(`filling through the store (replaceAllEntriesAndNotes and its save), small / big: ${fills} ms`);
  head(`desktop bench: ${o.runs} run(s) (a fresh program and vault each); window ${WIDTH} x ${HEIGHT} (page ${w.w} x ${w.h}); compositing ${comp}`, ...lines);

  const line = (name, v, extra = '') =>
    console.log(`   ${name.padEnd(40)} p50 ${ms(p50(v)).padStart(7)}  p95 ${ms(p95(v)).padStart(7)}  n ${String(v.filter(Number.isFinite).length).padStart(4)}${extra}`);
  const drawn = (k) => k.drawn - (k.down ?? k.t0);
  const floor = (size, k) => runs.flatMap((r) => r[size].floor[k]);
  const bare = { views: 'a bare button', filter: 'a bare input', pin: 'a bare button' };
  const inputs = [
    ['view switch (sidebar item)', 'views'],
    ['filter keystroke (column search)', 'filter'],
    ['pin (detail pane)', 'pin'],
  ];
  console.log('1. input -> the list column updated and drawn: from the click (capture) or keydown to the end of the first');
  console.log('   frame after the last change inside the list column; "next frame": the first frame after the input;');
  console.log('   "whole frame": the frame after the last change anywhere; "handled": the input task (a timer after it);');
  console.log('   "style + layout": forced right after that task; "nodes": added and removed inside the column by then,');
  console.log('   "elements": what those nodes held, each counted (a row built anew counts all its elements);');
  console.log('   "drawing frame": animation callback -> drawn of the frame after the last change (style, layout, paint);');
  console.log('   "floor": the same input on a bare input or button put in over the frame, timed to the next frame.');
  for (const [name, k] of inputs) {
    console.log(`   ${name}:`);
    if (all('big', k).length + all('small', k).length === 0) {
      console.log('     not measured');
      continue;
    }
    for (const [size, n] of [['small', o.small], ['big', o.entries]]) {
      const v = all(size, k);
      const start = (x) => x.down ?? x.t0;
      line(`  ${n} entries  drawn`, v.map(drawn));
      line(`  ${n} entries  next frame`, v.map((x) => x.first - start(x)));
      line(`  ${n} entries  whole frame drawn`, v.map((x) => x.drawnAll - start(x)));
      line(`  ${n} entries  handled`, v.map((x) => x.handled - x.t0));
      line(`  ${n} entries  then style + layout`, v.map((x) => x.layout));
      line(`  ${n} entries  nodes added + removed`, v.map((x) => x.nodes));
      line(`  ${n} entries  elements built + dropped`, v.map((x) => x.elements));
      line(`  ${n} entries  elements in the column`, v.map((x) => x.columnElements));
      line(`  ${n} entries  drawing frame`, v.map((x) => x.render));
      const unchanged = v.filter((x) => !x.changed).length;
      if (unchanged) console.log(`     (${unchanged} of ${v.length} left the list column unchanged: timed to the next frame)`);
      const f = floor(size, k);
      line(`  ${n} entries  floor: ${bare[k]} drawn`, f.map(drawn));
      line(`  ${n} entries  floor: handled`, f.map((x) => x.handled - x.t0));
      line(`  ${n} entries  floor: drawing frame`, f.map((x) => x.render));
    }
    const big = all('big', k).map(drawn);
    const small = all('small', k).map(drawn);
    const [goalSmall, goalBig] = GOAL_INPUT_MS[k];
    for (const [size, n, v, goal] of [['small', o.small, small, goalSmall], ['big', o.entries, big, goalBig]]) {
      const f = p95(floor(size, k).map(drawn));
      console.log(`     goal: p95 at ${n} ${ms(p95(v))} ms <= ${goal} ms: ${within(p95(v), goal)}  (${x2(p95(v) / goal)} the goal;`
        + ` floor p95 ${ms(f)} ms, ${x2(p95(v) / f)} the floor)`);
    }
    console.log(`     ratio ${o.entries}/${o.small} entries: p50 ${x2(p50(big) / p50(small))}  p95 ${x2(p95(big) / p95(small))}`);
    if (k === 'views') {
      const by = new Map();
      for (const x of all('big', k)) by.set(x.tag, [...(by.get(x.tag) ?? []), drawn(x)]);
      console.log(`     by view at ${o.entries} (p50/p95): ${[...by].map(([t, v]) => `${t} ${ms(p50(v))}/${ms(p95(v))}`).join(', ')}`);
    }
  }
  const found = runs[0].big.found;
  if (found.length) console.log(`   counters after each query: ${found.map(([q, c]) => `${q} -> ${JSON.stringify(c)}`).join('; ')}`);
  const pure = runs[0].big.pure;
  if (pure) {
    console.log(`   the frame's pure steps alone at ${o.entries} entries (bundled from ui/, run in the page, the mean of 10 calls):`);
    const names = {
      recentIds: 'recent ids (one pass)', countsFresh: 'entry counts of a new list', noteCounts: 'note counts',
      viewWeak: 'entries of the view "weak"', viewQuery: 'entries of "all" for "b"',
      viewNarrowed: 'entries of "all" for "ba", typed after "b"', listQuery: 'full-screen list: "b" filtered and grouped',
      pinnedFav: 'the view "fav" after a pin',
      pinnedCategory: 'the view "category:none" after a pin', groupAll: 'the column\'s letter groups ("all")',
      columnAll: 'groups + flat run + layout + rows in view', notesAll: 'the notes view\'s groups (every note)',
      pin: 'a pin: counts, view, groups, run, layout', passwords: 'the password list (strength memo)',
    };
    const before = runs[0].big.pureBefore;
    if (before) console.log(`     (beside it the same steps bundled from ${o.beforeUi}, the two taking turns six times, medians: before -> now)`);
    for (const [k, name] of Object.entries(names)) {
      const was = before ? `${ms(before[k]).padStart(7)} ms -> ` : '';
      const ratio = before ? `  (${x2(pure[k] / before[k])})` : '';
      console.log(`     ${name.padEnd(42)} ${was}${ms(pure[k]).padStart(7)} ms${ratio}`);
    }
  }
  for (const [size, n] of [['small', o.small], ['big', o.entries]]) {
    const nd = runs[0][size].nodes;
    if (nd) console.log(`   list column at ${n} entries: ${nd.elements} elements, ${nd.rows} rows, ${nd.letters} letter headers (page ${nd.page} elements)`);
  }
  console.log();

  if (o.inputsOnly) return;
  console.log(`2. ${o.scrollMs} ms scrolling the entry column (${o.step} px a frame, view "All entries") against ${o.scrollMs} ms`);
  console.log('   of idle frames just before; intervals between animation callbacks; "drawing": animation callback ->');
  console.log('   a timer queued from it (the frame drawn); "column\'s scroll work": its scroll listener and the updates');
  console.log('   it flushes, per scroll event; "floor": a plain box of 400 static rows laid over the column, scrolled alike');
  const fps = (v) => 1000 / mean(v);
  for (const [size, n] of [['small', o.small], ['big', o.entries]]) {
    const sc = all(size, 'scroll');
    console.log(`   ${n} entries:`);
    if (!sc.length) {
      console.log('     not measured');
      continue;
    }
    const idle = sc.flatMap((x) => x.idle.intervals);
    const scroll = sc.flatMap((x) => x.scroll.intervals);
    const base = p50(idle);
    const long = (v) => v.filter((x) => x > 1.5 * base).length;
    line('  idle frame interval', idle, `  mean ${ms(mean(idle))}  ${fps(idle).toFixed(1)} fps`);
    line('  idle drawing', sc.flatMap((x) => x.idle.render));
    line('  scrolling frame interval', scroll, `  mean ${ms(mean(scroll))}  ${fps(scroll).toFixed(1)} fps`);
    line('  scrolling drawing', sc.flatMap((x) => x.scroll.render));
    line("  column's scroll work", sc.flatMap((x) => x.scroll.work));
    const bare = sc.flatMap((x) => x.bare.intervals);
    line('  floor: a plain box of rows, interval', bare, `  mean ${ms(mean(bare))}  ${fps(bare).toFixed(1)} fps`);
    line('  floor: drawing', sc.flatMap((x) => x.bare.render));
    console.log(`     frames over 1.5x the idle median: idle ${long(idle)} of ${idle.length}, scrolling ${long(scroll)} of ${scroll.length}`);
    const sum = (k) => sc.reduce((a, x) => a + (x[k].changed ?? 0), 0);
    console.log(`     frames that found the scroller's document changed: scrolling ${sum('scroll')} of ${scroll.length}, floor ${sum('bare')} of ${bare.length}`);
    console.log(`     scrolled ${sc.map((x) => x.scroll.moved).join(', ')} px of ${sc.map((x) => x.height).join(', ')} (view ${sc[0].view} px); at most ${Math.max(...sc.map((x) => x.scroll.rowsMax))} rows in the document`);
    const ratio = mean(scroll) / mean(idle);
    console.log(`     goal: ${fps(scroll).toFixed(1)} fps >= ${GOAL_FPS}: ${atLeast(fps(scroll), GOAL_FPS)}`);
    console.log(`     goal: interval ratio scrolling/idle (mean) ${x2(ratio)} <= ${GOAL_SCROLL_RATIO}x: ${within(ratio, GOAL_SCROLL_RATIO)}  (p95 ${x2(p95(scroll) / p95(idle))})`);
    console.log(`     (for reference) column/floor (mean interval) ${x2(mean(scroll) / mean(bare))}; floor/idle ${x2(mean(bare) / mean(idle))}`);
  }
  console.log();

  console.log('3. resident memory of the process tree (the program and the processes under it), the median of 5 samples');
  console.log('   after three quiet seconds; PSS shares the pages the processes have in common');
  for (const r of runs) {
    const mem = (name, m) => console.log(`   ${name.padEnd(30)} RSS ${mb(m.rss).padStart(9)}  PSS ${mb(m.pss).padStart(9)}  (${m.names.join(', ')})`);
    mem('empty vault', r.memEmpty);
    mem(`${o.small} entries: after the steps`, r.memSmall);
    mem(`${o.entries} entries: just filled`, r.memFilled);
    mem(`${o.entries} entries: after the steps`, r.memBig);
    console.log(`   (the ${o.entries} entries and ${o.notes} notes are ${mb(r.payload / 1024)} of JSON)`);
    const c = r.commands;
    console.log(`   (driver commands sent: ${c.empty} up to the empty vault's figure, ${c.small - c.empty} more up to the ${o.small} entries', ${c.big - c.small} more up to the ${o.entries} entries')`);
    const small = r.memSmall.rss / r.memEmpty.rss;
    const big = r.memBig.rss / r.memEmpty.rss;
    console.log(`   goal: ${o.small} entries against empty, RSS ratio ${x2(small)} <= ${GOAL_RSS_SMALL}x: ${within(small, GOAL_RSS_SMALL)}  (PSS ratio ${x2(r.memSmall.pss / r.memEmpty.pss)})`);
    console.log(`   goal: ${o.entries} entries against empty, RSS ratio ${x2(big)} <= ${GOAL_RSS_BIG}x: ${within(big, GOAL_RSS_BIG)}  (PSS ratio ${x2(r.memBig.pss / r.memEmpty.pss)})`);
    console.log(`   (for reference) ${o.entries} against ${o.small} entries: RSS ${x2(r.memBig.rss / r.memSmall.rss)}; just filled against empty: ${x2(r.memFilled.rss / r.memEmpty.rss)}`);
    if (r.stages.length) {
      console.log('   profile: each process after each stage (one sample after three quiet seconds), RSS by kind of mapping, MB;');
      console.log('   then its largest mappings (RSS/size)');
      for (const st of r.stages) {
        console.log(`   ${st.name}:${st.gc ? `  last collection: ${st.gc.trim()}` : ''}`);
        for (const p of st.procs) {
          const rss = Object.values(p.kinds).reduce((a, v) => a + v.rss, 0);
          const anon = Object.values(p.kinds).reduce((a, v) => a + v.anon, 0);
          console.log(`     ${p.comm.padEnd(16)} RSS ${mb(rss)} (anonymous ${mb(anon)}): ${formatKinds(p)}`);
          console.log(`       ${formatBig(p)}`);
        }
      }
    }
  }
}
