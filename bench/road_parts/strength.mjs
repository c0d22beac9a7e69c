// 3: the strength estimate's cost per keystroke in the create-password field,
// next to the confirmation field's keystrokes without an estimate.
import { makeHome, waitFor } from '../../tests/e2e/wd.mjs';
import { tidy } from '../lib/page.mjs';
import { open, PASSWORD, shown, typeInto } from './session.mjs';

// Each typed character: "input" runs from the input event to a timer queued
// from it, which runs once the input task and its microtasks (the page's
// reactive update) are done. "Frame" runs from the keydown to a timer queued
// from the first animation frame after the input, i.e. until that frame is
// drawn with the character; it includes the wait for the frame boundary.
// "Estimated" runs from the keydown until the deferred estimate is done.
const PROBE = `
  const b = (window.__roadKeys ??= { list: [], cur: null });
  for (const el of [document.querySelector('#login-new'), document.querySelector('#login-confirm')]) {
    el.addEventListener('keydown', () => { b.cur = { down: performance.now(), field: el.id }; }, { capture: true });
  }
  // Zero-delay timers run in the order they were queued, and WebKit may run
  // a due timer before a posted message; so every mark here is a timer.
  // The field queues its estimate as a zero-delay timer from its own frame
  // callback, which runs after this probe's (registered earlier, during
  // the input event).
  window.addEventListener('input', (e) => {
    const rec = b.cur;
    if (!rec || e.target.id !== rec.field) return;
    b.cur = null;
    rec.len = e.target.value.length;
    rec.kind = b.kind;
    rec.input = performance.now();
    setTimeout(() => { rec.handled = performance.now(); }, 0);
    requestAnimationFrame(() => setTimeout(() => {
      rec.frame = performance.now();
      setTimeout(() => { rec.settled = performance.now(); b.list.push(rec); }, 0);
    }, 0));
  }, { capture: true });
  return true;`;

// Kinds of passwords the estimator treats differently: random mixed classes,
// symbol-heavy with l33t look-alikes (its most expensive case), lower-case
// words, a spaced passphrase, keyboard walks and repeats, digits only.
export const SAMPLES = [
  'Zq8!vR2#pL5@xW-9mK$tY3&nB7*hJ1^cF4%gD6~sA0+eU2=oI8?uL5!wQ3#zX7@',
  'p@55w0rd!1337$h4x0r#l33t@$p34k!3xp3rt$p4$$w0rd!@dm1n#r00t$3cr3t',
  'correcthorsebatterystaplemonkeydragonsunshinefootballprincessabc',
  'the quick brown fox jumps over the lazy dog while seven owls hoot',
  'qwertyuiopasdfghjklzxcvbnm1234567890qwertyasdfgh!@#$%^&*()zxcvbn',
  '3141592653589793238462643383279502884197169399375105820974944592',
];

export async function strengthRun(real, runs) {
  const home = makeHome('kelvo-road-strength-');
  const s = await open(real, home.env);
  try {
    await shown(s, '.screen.onboarding', 'the first-run screen');
    await s.click(await s.find('button.option.local'));
    await shown(s, '#login-new', 'the create form');
    // The estimator loads lazily and until then calls every password weak;
    // measure only once a strong password reads differently from "abc".
    const el = await typeInto(s, '#login-new', 'abc');
    const label = () => s.execute("return document.querySelector('.strength-label')?.textContent ?? null");
    const weak = await waitFor(label, { what: 'the strength label' });
    await typeInto(s, '#login-new', PASSWORD);
    await waitFor(async () => (await label()) !== weak, { what: 'the strength estimator to load', timeout: 30_000 });
    const ready = await label();
    await s.execute(PROBE);
    const typeAll = async (field, sample, kind) => {
      await s.clear(field);
      await s.execute('window.__roadKeys.cur = null; window.__roadKeys.kind = arguments[0];', kind);
      for (const ch of sample) {
        const before = await s.execute('return window.__roadKeys.list.length;');
        await s.type(field, ch);
        await waitFor(() => s.execute('return window.__roadKeys.list.length > arguments[0];', before), {
          what: 'the keystroke to be measured',
          timeout: 10_000,
          interval: 5,
        });
      }
    };
    const confirm = await s.find('#login-confirm');
    for (let r = 0; r < runs; r++) {
      // The confirmation field takes the same keystrokes without an estimate:
      // the cost of a keystroke in this screen when the estimate is left out.
      await typeAll(confirm, SAMPLES[0], 0);
      for (const [i, sample] of SAMPLES.entries()) await typeAll(el, sample, i);
    }
    const list = await s.execute('return window.__roadKeys.list;');
    return { list, ready, weak };
  } finally {
    await s.close();
    tidy(home.root);
  }
}
