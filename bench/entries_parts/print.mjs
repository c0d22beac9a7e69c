// The entries bench's printed figures, each step beside its floor and goal.
import { ms, p50, p95, report as head, verdict, x2 } from '../lib/report.mjs';
import { QUERIES, QUIET_MS } from './page.mjs';

const GOAL_KEY_MS = 16;
const GOAL_EDIT_MS = 100;
const GOAL_RATIO = 1.3;
const SAVE_WAIT_MS = 250; // the store's save debounce

export function report(o, runs) {
  const all = (k) => runs.flatMap((r) => r[k]);
  const comp = process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'off (WEBKIT_DISABLE_COMPOSITING_MODE=1)' : 'default';
  const missing = [...new Set(all('missing'))];
  head(
    `entries bench: ${o.runs} runs (a fresh program each) on a vault of ${o.entries} realistic entries; compositing ${comp}`,
    `real: ${o.real} --automation (started by WebKitWebDriver); all times in ms, measured in the page`,
    '"drawn" is the end of the first frame painted after the last DOM change the step caused',
    `(a timer queued from that frame's animation callback; the step ends after ${QUIET_MS} ms without a change).`,
    ...(missing.length ? [`NOT MEASURED, missing from the page: ${missing.join('; ')}`] : []),
  );

  const line = (name, v, extra = '') =>
    console.log(
      `   ${name.padEnd(38)} p50 ${ms(p50(v)).padStart(7)}  p95 ${ms(p95(v)).padStart(7)}  n ${String(v.filter(Number.isFinite).length).padStart(4)}${extra}`,
    );
  const ratio = (name, a, b, goal) => {
    const r50 = p50(a) / p50(b);
    const r95 = p95(a) / p95(b);
    console.log(
      `   ratio ${name.padEnd(32)} p50 ${x2(r50).padStart(7)}  p95 ${x2(r95).padStart(7)}${goal ? `  (goal within ${goal}x: ${verdict(r95, goal)})` : ''}`,
    );
  };
  const absGoal = (what, v, goal) =>
    console.log(`   goal: ${what} p95 ${ms(p95(v))} ms <= ${goal} ms: ${verdict(p95(v), goal)}  (${x2(p95(v) / goal)} the goal)`);

  // 1
  const search = all('search');
  const bare = all('bareSearch');
  console.log(
    `1. one character typed into the list's search -> the filtered list drawn (${QUERIES.map((q) => JSON.stringify(q)).join(', ')})`,
  );
  console.log('   from the keydown (capture). "input": the input event -> a timer after its task; "next frame": the');
  console.log('   first frame after the input event; "drawn": the frame after the last change it caused.');
  line(
    'search  input handled',
    search.map((k) => k.handled - k.input),
  );
  line(
    'search  drawing frame (rAF->drawn)',
    search.map((k) => k.render),
  );
  line(
    'search  next frame',
    search.map((k) => k.first - k.down),
  );
  line(
    'search  drawn',
    search.map((k) => k.drawn - k.down),
  );
  line(
    'search  drawn, from the input event',
    search.map((k) => k.drawn - k.input),
  );
  line(
    'bare    input handled',
    bare.map((k) => k.handled - k.input),
  );
  line(
    'bare    drawing frame (rAF->drawn)',
    bare.map((k) => k.render),
  );
  line(
    'bare    next frame',
    bare.map((k) => k.first - k.down),
  );
  line(
    'bare    drawn',
    bare.map((k) => k.drawn - k.down),
  );
  line(
    'bare    drawn, from the input event',
    bare.map((k) => k.drawn - k.input),
  );
  ratio(
    'search/bare (drawn)',
    search.map((k) => k.drawn - k.down),
    bare.map((k) => k.drawn - k.down),
  );
  absGoal(
    'search drawn',
    search.map((k) => k.drawn - k.down),
    GOAL_KEY_MS,
  );
  const prof = all('searchProfiled');
  if (prof.length) {
    console.log("   where a search keystroke's own task goes (a second pass, forced layouts timed by wrapping");
    console.log('   getBoundingClientRect; nodes counted by a MutationObserver):');
    line(
      '  input handled',
      prof.map((k) => k.handled - k.input),
    );
    line(
      '  of which forced layout',
      prof.map((k) => k.count.layoutMs),
    );
    line(
      '  layout calls',
      prof.map((k) => k.count.layouts),
    );
    line(
      '  nodes added + removed',
      prof.map((k) => k.count.added + k.count.removed),
    );
    line(
      '  elements built + dropped',
      prof.map((k) => k.count.built + k.count.dropped),
    );
  }
  const pure = all('pure');
  if (pure.length) {
    console.log("   the list's pure steps alone, bundled from ui/lib and run in the page on the store's entries");
    console.log('   (every prefix of the queries typed in turn, each step the mean of 10 passes on a list of its own):');
    line(
      '  filterEntries',
      pure.map((k) => k.filter),
    );
    line(
      '  groupEntries',
      pure.map((k) => k.group),
    );
    line(
      '  layoutGroups + visibleWindow',
      pure.map((k) => k.rows),
    );
    const first = pure.filter((k) => k.query.length === 1);
    line(
      '  all three, first character only',
      first.map((k) => k.filter + k.group + k.rows),
    );
  }
  const firstKey = search.filter((k) => k.len === 1);
  const laterKeys = search.filter((k) => k.len > 1);
  line(
    'search drawn, first character',
    firstKey.map((k) => k.drawn - k.down),
  );
  line(
    'search drawn, later characters',
    laterKeys.map((k) => k.drawn - k.down),
  );
  line(
    'input handled, first character',
    firstKey.map((k) => k.handled - k.input),
  );
  line(
    'drawing frame, first character',
    firstKey.map((k) => k.render),
  );
  const stale = search.filter((k) => k.drawn > k.first).length;
  if (search.length) console.log(`   keystrokes whose filtered list came after the first frame: ${stale} of ${search.length}`);
  const found = runs[0]?.found ?? [];
  if (found.length) console.log(`   counters after each query: ${found.map(([q, c]) => `${q} -> ${JSON.stringify(c)}`).join('; ')}`);
  console.log();

  // 2 + 3
  const edit = all('edit');
  console.log('2. Edit pressed on the detail screen -> the editor drawn (click, capture, to the first frame with the editor)');
  line('editor shown', edit);
  line('editor settled (last change drawn)', all('editSettled'));
  absGoal('editor shown', edit, GOAL_EDIT_MS);
  console.log();
  const keys = all('editorKeys');
  const bareE = all('bareEditor');
  console.log('3. one character typed into the editor (name and notes fields) -> drawn, next to the bare input beside it');
  line(
    'editor  input handled',
    keys.map((k) => k.handled - k.input),
  );
  line(
    'editor  drawing frame (rAF->drawn)',
    keys.map((k) => k.render),
  );
  line(
    'editor  next frame',
    keys.map((k) => k.first - k.down),
  );
  line(
    'editor  drawn',
    keys.map((k) => k.drawn - k.down),
  );
  line(
    'bare    input handled',
    bareE.map((k) => k.handled - k.input),
  );
  line(
    'bare    drawn',
    bareE.map((k) => k.drawn - k.down),
  );
  ratio(
    'editor/bare (drawn)',
    keys.map((k) => k.drawn - k.down),
    bareE.map((k) => k.drawn - k.down),
  );
  absGoal(
    'editor keystroke drawn',
    keys.map((k) => k.drawn - k.down),
    GOAL_KEY_MS,
  );
  console.log();

  // 4
  const save = all('save');
  const bs = all('bridgeSave');
  const floor = bs.map((x) => x + SAVE_WAIT_MS);
  console.log("4. Save pressed in the editor -> the vault file replaced (inotify from node, its clock set onto the page's)");
  console.log(`   floor: ${SAVE_WAIT_MS} ms (the store's wait for more changes) + vault_save of the store's payload alone`);
  line('save -> file replaced', save);
  line('vault_save alone -> file replaced', bs);
  line('vault_save alone -> its reply', all('bridgeSaveReply'));
  line(`floor (${SAVE_WAIT_MS} + vault_save)`, floor);
  ratio('save/floor', save, floor, GOAL_RATIO);
  console.log();

  // 5
  const ui = all('ui');
  const bf = all('bridgeFrame');
  console.log(`5. Unlock pressed -> the home screen drawn, ${o.entries} entries`);
  console.log('   "shown": the first frame with the home screen; "settled": the frame after its last change.');
  line('home shown', ui);
  line('home settled', all('uiSettled'));
  line('  vaultStore.unlock called', all('uiStoreCalled'));
  line('  vaultStore.unlock done (payload taken in)', all('uiStoreDone'));
  line('home mounted (no frame)', all('uiMounted'));
  line('  a timer queued at mount runs', all('uiRest'));
  line('  then the frame starts (from mounted)', all('uiBeforeFrame'));
  line('  then that frame (style, layout, paint)', all('uiFrame'));
  line('health figures drawn (no goal)', all('figures'));
  line('vault_unlock alone', all('bridge'));
  line('vault_unlock and one frame', bf);
  line('vaultStore.unlock (no screen change)', all('storeUnlock'));
  ratio('home shown/(unlock+frame)', ui, bf, GOAL_RATIO);
  ratio('home settled/(unlock+frame)', all('uiSettled'), bf);
  console.log();
  if (all('homeTab').length) {
    console.log("   (for reference) the home screen's own part, the vault already open: home tab pressed in the list ->");
    line('home mounted', all('homeTabMounted'));
    line('  a timer queued at mount runs', all('homeTabRest'));
    line('  then the frame starts (from mounted)', all('homeTabBeforeFrame'));
    line('  then that frame (style, layout, paint)', all('homeTabFrame'));
    line('home shown', all('homeTab'));
    const n = runs.find((r) => r.homeNodes)?.homeNodes;
    if (n) console.log(`   the home screen holds ${n.elements} elements: ${n.pins} pinned cards, ${n.recent} recent rows`);
    line('the same with no entry pinned: mounted', all('homeNoPinsMounted'));
    line('the same with no entry pinned: shown', all('homeNoPins'));
  }
  const list = all('list');
  if (list.length) {
    console.log('   (for reference) the list tab pressed -> the entry list:');
    line('list shown', list);
    line('list settled', all('listSettled'));
  }
}
