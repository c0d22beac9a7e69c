// The entries bench's unlock and screens: the lock shortcut, Unlock pressed
// with the store's own call marked, the store's unlock alone, and a tab
// pressed to its screen.
import { lockWithShortcut, typeInto } from '../../tests/e2e/flows.mjs';
import { waitFor } from '../../tests/e2e/wd.mjs';
import { take } from '../lib/probe.mjs';
import { exists, framesAfter, PASSWORD, SEL, shown, split } from './page.mjs';

export async function lock(s) {
  await lockWithShortcut(s);
  await shown(s, SEL.loginField, 'the login screen after the lock shortcut');
}

export async function uiUnlock(s) {
  await typeInto(s, SEL.loginField, PASSWORD);
  await s.execute('window.__benchProbe.press(arguments[0], arguments[1], arguments[2]);', 'unlock', SEL.loginSubmit, SEL.home);
  await s.execute('window.__benchProbe.watch(arguments[0], arguments[1]);', 'figures', SEL.figures);
  // When the store's unlock (vault_unlock and taking the payload in) is
  // called and done, from a wrapper on the store for this one call.
  await s.execute(`
    const v = window.__KELVO_STORES__.vaultStore;
    const b = window.__benchProbe;
    const own = Object.getPrototypeOf(v).unlock;
    b.storeMarks = {};
    v.unlock = function (...args) {
      delete v.unlock;
      b.storeMarks.called = performance.now();
      return own.apply(this, args).finally(() => { b.storeMarks.done = performance.now(); });
    };`);
  await s.click(await s.find(SEL.loginSubmit));
  const r = await take(s, 'the home screen');
  const sm = await s.execute('return window.__benchProbe.storeMarks;');
  // The health figures come once every password has its estimate.
  let figures = NaN;
  if (await exists(s, SEL.home)) {
    const f = await waitFor(() => s.execute('return window.__benchProbe.figures.drawn ?? null;'), {
      what: 'the health figures',
      timeout: 120_000,
      interval: 50,
    });
    figures = f - r.press;
  }
  return {
    shown: framesAfter(r, r.mounted) - r.press,
    settled: r.drawn - r.press,
    mounted: r.mounted - r.press,
    figures,
    ...split(r),
    storeCalled: sm.called - r.press,
    storeDone: sm.done - r.press,
  };
}

// The store's own unlock with no screen change: vault_unlock and the page
// taking the payload in; the login screen stays.
export async function storeUnlock(s) {
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const v = window.__KELVO_STORES__.vaultStore;
     const t0 = performance.now();
     v.unlock(arguments[0]).then(
       () => {
         const dt = performance.now() - t0;
         v.lock().then(() => done({ ok: true, dt }), (e) => done({ ok: false, error: String(e) }));
       },
       (e) => done({ ok: false, error: String(e?.message ?? JSON.stringify(e)) }));`,
    PASSWORD,
  );
  if (!r.ok) throw new Error(`the store's unlock failed: ${r.error}`);
  return r.dt;
}

export async function openTab(s, tab, target, what) {
  await s.execute('window.__benchProbe.press(arguments[0], arguments[1], arguments[2]);', what, tab, target);
  await s.click(await s.find(tab));
  const r = await take(s, what);
  return { shown: framesAfter(r, r.mounted) - r.press, settled: r.drawn - r.press, mounted: r.mounted - r.press, ...split(r) };
}
export const openList = (s) => openTab(s, SEL.listTab, SEL.list, 'the entry list');
