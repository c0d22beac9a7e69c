import { afterEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { auditReport } from '../lib/model/audit';
import { languageStore } from './language.svelte';
import { setStrengthLanguage, strengthReady, useStrengthLoader, type Estimator, type Pack } from '../lib/strength/strength';
import { clearOnLockAndLanguage, memoisedAudit, nextTask, StrengthMemo, strengthMemo } from './strengthMemo.svelte';

const ticks = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

/** A memo on a scripted estimator: scores by length, slices run when the test says. */
function scripted(overrides: { ready?: boolean; sliceMs?: number; inlineLimit?: number } = {}) {
  const state = { ready: overrides.ready ?? true, pack: 'en', clock: 0, calls: [] as string[], shift: 0 };
  const slices: Array<() => void> = [];
  let release: ((ok: boolean) => void) | null = null;
  const memo = new StrengthMemo({
    estimate: (p) => {
      state.calls.push(p);
      state.clock += 1;
      return state.ready ? Math.max(0, Math.min(5, Math.floor(p.length / 3) + state.shift)) : null;
    },
    pack: () => (state.ready ? state.pack : null),
    whenReady: () => new Promise((resolve) => (release = resolve)),
    schedule: (run) => slices.push(run),
    now: () => state.clock,
    sliceMs: overrides.sliceMs ?? 3,
    inlineLimit: overrides.inlineLimit ?? 2,
  });
  const runSlices = () => {
    let n = 0;
    while (slices.length > 0) {
      slices.shift()!();
      n++;
    }
    return n;
  };
  return { memo, state, slices, runSlices, release: (ok: boolean) => release?.(ok) };
}

const entry = (id: string, name: string, password: string) => ({ id, name, password });

describe('StrengthMemo', () => {
  it('estimates a vault in slices, then only what an edit changed', () => {
    const { memo, state, runSlices } = scripted();
    const passwords = Array.from({ length: 10 }, (_, i) => `password-${i}`);
    let entries = passwords.map((p, i) => entry(String(i), `n${i}`, p));
    expect(memo.covers(entries.map((e) => e.password))).toBe(false);
    expect(state.calls).toEqual([]);
    // Three estimates of 1 ms each fill a 3 ms slice.
    expect(runSlices()).toBe(4);
    expect(state.calls).toHaveLength(10);
    expect(memo.covers(entries.map((e) => e.password))).toBe(true);
    const score = (p: string) => memo.known(p)!;
    const before = auditReport(entries, null, score).weak.length;

    // A name-only edit: a new record, the same password.
    entries = entries.map((e, i) => (i === 3 ? { ...e, name: 'renamed' } : e));
    expect(memo.covers(entries.map((e) => e.password))).toBe(true);
    expect(auditReport(entries, null, score).weak.length).toBe(before);
    expect(state.calls).toHaveLength(10);

    // A password change: that one estimate, at once, no pending state.
    entries = entries.map((e, i) => (i === 3 ? { ...e, password: 'x' } : e));
    expect(memo.covers(entries.map((e) => e.password))).toBe(true);
    expect(state.calls.slice(10)).toEqual(['x']);
    expect(auditReport(entries, null, score).weak.map((e) => e.id)).toContain('3');
  });

  it('estimates a repeated or empty password at most once', () => {
    const { memo, state, runSlices } = scripted({ inlineLimit: 0 });
    expect(memo.covers(['same', '', 'same', 'other'])).toBe(false);
    runSlices();
    expect(state.calls.sort()).toEqual(['other', 'same']);
    expect(memo.known('')).toBe(0);
  });

  it('keeps nothing estimated before the estimator is in place', async () => {
    const { memo, state, slices, runSlices, release } = scripted({ ready: false });
    expect(memo.covers(['abcdefghi'])).toBe(false);
    expect(memo.score('abcdefghi')).toBeNull();
    expect(memo.size).toBe(0);
    expect(slices).toEqual([]);
    await ticks();
    state.ready = true;
    release(true);
    await ticks();
    runSlices();
    expect([memo.covers(['abcdefghi']), memo.known('abcdefghi')]).toEqual([true, 3]);
  });

  it('does not keep an answer the estimator gave as null, even with a pack named', () => {
    const { memo, state } = scripted();
    const estimateNull = new StrengthMemo({ estimate: () => null, pack: () => 'en', schedule: () => {} });
    expect(estimateNull.score('abc')).toBeNull();
    expect(estimateNull.size).toBe(0);
    expect(memo.score('abcdef')).toBe(2);
    expect(state.calls).toEqual(['abcdef']);
  });

  it('forgets every score when the pack in use changes', () => {
    const { memo, state } = scripted();
    memo.score('abcdef');
    state.pack = 'fr';
    expect(memo.known('abcdef')).toBe(2);
    expect(memo.covers(['abcdef'])).toBe(true);
    expect(state.calls).toEqual(['abcdef', 'abcdef']);
  });

  it('drops work in flight when cleared', () => {
    const { memo, state, runSlices } = scripted({ inlineLimit: 0 });
    memo.covers(['aaa', 'bbb']);
    memo.clear();
    runSlices();
    expect(state.calls).toEqual([]);
    expect(memo.size).toBe(0);
  });

  it('re-runs a reader inside a derived value once the slices are done', () => {
    const { memo, runSlices } = scripted({ inlineLimit: 0 });
    const seen: boolean[] = [];
    const stop = $effect.root(() => {
      const ready = $derived(memo.covers(['one1', 'two2', 'three3', 'four4']));
      $effect(() => {
        seen.push(ready);
      });
    });
    flushSync();
    runSlices();
    flushSync();
    stop();
    expect(seen).toEqual([false, true]);
  });
});

describe('memoisedAudit', () => {
  const vault = () => Array.from({ length: 6 }, (_, i) => entry(String(i), `n${i}`, `pw-${i}-${'x'.repeat(i)}`));

  it('is pending until every password is scored, then one report serves every reader', () => {
    const { memo, runSlices } = scripted({ inlineLimit: 0 });
    const audit = memoisedAudit(memo);
    const entries = vault();
    const breached = new Set(['2']);
    expect(audit(entries, breached)).toBeNull();
    runSlices();
    const first = audit(entries, breached)!;
    expect(first.breached.map((e) => e.id)).toEqual(['2']);
    expect(audit(entries, breached)).toBe(first);
    // A new breached set or a new entries list is a new report.
    expect(audit(entries, new Set<string>())).not.toBe(first);
  });

  it('costs one estimate per changed password, and re-estimates all on a language change', () => {
    const { memo, state, runSlices } = scripted();
    const audit = memoisedAudit(memo);
    let entries = vault();
    audit(entries, null);
    runSlices();
    expect(audit(entries, null)).not.toBeNull();
    expect(state.calls).toHaveLength(6);

    entries = entries.map((e, i) => (i === 4 ? { ...e, name: 'renamed' } : e));
    expect(audit(entries, null)).not.toBeNull();
    expect(state.calls).toHaveLength(6);

    entries = entries.map((e, i) => (i === 4 ? { ...e, password: 'ab' } : e));
    const edited = audit(entries, null)!;
    expect(state.calls.slice(6)).toEqual(['ab']);
    expect(edited.weak.map((e) => e.id)).toContain('4');

    // Another language's pack: every score is made again.
    state.pack = 'fr';
    expect(audit(entries, null)).toBeNull();
    runSlices();
    expect(audit(entries, null)).not.toBe(edited);
    expect(state.calls.slice(7).sort()).toEqual(entries.map((e) => e.password).sort());
  });

  it('follows an edit whose score comes later, and a pack change, as a fresh audit would', () => {
    const { memo, state, runSlices } = scripted({ inlineLimit: 0 });
    const audit = memoisedAudit(memo);
    let entries = vault();
    audit(entries, null);
    runSlices();
    const first = audit(entries, null)!;
    const score = (p: string) => memo.known(p) ?? 0;

    // Reused with entry 1, under a password not scored yet: pending until its slice ran.
    entries = entries.map((e, i) => (i === 0 ? { ...e, password: entries[1].password } : i === 3 ? { ...e, password: 'zz' } : e));
    expect(audit(entries, null)).toBeNull();
    runSlices();
    const edited = audit(entries, null)!;
    expect(edited).toEqual(auditReport(entries, null, score));
    expect(edited.reused.map((e) => e.id)).toEqual(['0', '1']);
    // Rows the edit did not touch are the last report's own.
    const untouched = first.perEntry.filter((r) => !['0', '1', '3'].includes(r.entry.id));
    for (const r of untouched) expect(edited.perEntry).toContain(r);

    // Another pack scores every password lower: the report is made from the new scores.
    state.pack = 'fr';
    state.shift = -3;
    expect(audit(entries, null)).toBeNull();
    runSlices();
    const lower = audit(entries, null)!;
    expect(lower.weak).toHaveLength(entries.length);
    expect(lower).toEqual(auditReport(entries, null, score));
  });

  it('makes the report again after a clear', () => {
    const { memo } = scripted();
    const audit = memoisedAudit(memo);
    const entries = [entry('1', 'a', 'abc')];
    const before = audit(entries, null);
    expect(before).not.toBeNull();
    memo.clear();
    const after = audit(entries, null);
    expect(after).not.toBe(before);
    expect(after).toEqual(before);
  });
});

describe('clearOnLockAndLanguage', () => {
  it('clears on a language change and when the vault locks', () => {
    const { memo } = scripted();
    const session = $state({ unlocked: true });
    let languageListener: (() => void) | null = null;
    const stop = clearOnLockAndLanguage(
      memo,
      () => session.unlocked,
      (l) => {
        languageListener = l;
        return () => (languageListener = null);
      },
    );
    flushSync();
    memo.score('abcdef');
    languageListener!();
    expect(memo.size).toBe(0);
    memo.score('abcdef');
    session.unlocked = false;
    flushSync();
    expect(memo.size).toBe(0);
    stop();
    expect(languageListener).toBeNull();
  });
});

describe('StrengthMemo on the real strength module', () => {
  let restore: (() => void) | null = null;
  afterEach(() => restore?.());

  it('has no score before the estimator loads, and keeps the one made after', async () => {
    let finish!: (e: Estimator) => void;
    restore = useStrengthLoader({ build: () => new Promise((resolve) => (finish = resolve)) });
    const check = (password: string) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] });
    let checks = 0;
    const memo = new StrengthMemo({ schedule: () => {} });
    expect(memo.score('Zq8!vR2#pL')).toBeNull();
    void strengthReady();
    await ticks();
    finish({ check: (p) => (checks++, check(p)) });
    await ticks();
    expect([memo.score('Zq8!vR2#pL'), memo.score('Zq8!vR2#pL'), checks]).toEqual([4, 4, 1]);
  });

  it('has no score while the pack of a new language is being built, and the shared memo forgets on a change', async () => {
    const builds: Array<{ pack: Pack; finish(e: Estimator): void }> = [];
    restore = useStrengthLoader({ build: (pack) => new Promise((resolve) => builds.push({ pack, finish: resolve })) });
    const check = (password: string) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] });
    void strengthReady();
    await ticks();
    builds[0].finish({ check });
    await ticks();
    expect(strengthMemo.score('Zq8!vR2#pL')).toBe(4);
    expect(strengthMemo.size).toBe(1);
    try {
      languageStore.setLang('fr');
      expect(strengthMemo.size).toBe(0);
      await ticks();
      // The English estimator still answers, but its scores are not the French ones.
      expect(builds.map((b) => b.pack)).toEqual(['en', 'fr']);
      expect(strengthMemo.score('Zq8!vR2#pL')).toBeNull();
      builds[1].finish({ check });
      await ticks();
      expect(strengthMemo.score('Zq8!vR2#pL')).toBe(4);
    } finally {
      languageStore.setLang('en');
      setStrengthLanguage('en');
    }
  });
});

describe('nextTask', () => {
  it('runs each callback once, in order, after the current task and its microtasks', async () => {
    const order: string[] = [];
    nextTask(() => order.push('a'));
    nextTask(() => order.push('b'));
    void Promise.resolve().then(() => order.push('micro'));
    order.push('sync');
    expect(order).toEqual(['sync']);
    await new Promise<void>((done) => nextTask(done));
    expect(order).toEqual(['sync', 'micro', 'a', 'b']);
  });
});
