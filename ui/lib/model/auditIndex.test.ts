import { describe, expect, it } from 'vitest';
import { auditReport, type AuditReport, type Audited } from './audit';
import { AuditIndex } from './auditIndex';
import { patched } from './storedLists';

type E = Audited;
// Scores by length: up to 8 characters weak, longer strong.
const score = (p: string) => (p.length <= 8 ? 1 : 4);
const entry = (id: string, name: string, password: string): E => ({ id, name, password });

function vault(n: number): E[] {
  return Array.from({ length: n }, (_, i) => entry(`e${i}`, `Site ${i % 7}`, `strong-password-${i}`));
}

/** The report as plain data, rows by id: what a fresh audit must give too. */
const shape = (r: AuditReport<E>) => ({
  weak: r.weak.map((e) => e.id),
  reused: r.reused.map((e) => e.id),
  short: r.short.map((e) => e.id),
  breached: r.breached.map((e) => e.id),
  perEntry: r.perEntry.map((x) => [x.entry.id, x.issues.join('+')]),
  counts: [...r.reuseCounts].sort(),
  total: r.total,
});

const edit = (list: E[], i: number, change: Partial<E>) => list.map((e, k) => (k === i ? { ...e, ...change } : e));

describe('AuditIndex', () => {
  // Each step from the vault the step before left; after each, the index agrees with a fresh audit.
  const steps: [string, (list: E[]) => E[], ReadonlySet<string> | null][] = [
    ['a password made weak', (l) => edit(l, 3, { password: 'abc' }), null],
    ['given back', (l) => edit(l, 3, { password: 'strong-password-3' }), null],
    ['a password reused', (l) => edit(l, 5, { password: 'strong-password-9' }), null],
    ['a third on it', (l) => edit(l, 6, { password: 'strong-password-9' }), null],
    ['reuse undone', (l) => edit(l, 5, { password: 'strong-password-5' }), null],
    ['a rename among equal names', (l) => edit(l, 6, { name: 'Site 1' }), null],
    ['an entry added at the front', (l) => [entry('new', 'Site 1', 'strong-password-9'), ...l], null],
    ['an entry added at the end', (l) => [...l, entry('last', 'A', 'x')], null],
    ['an entry deleted', (l) => l.filter((e) => e.id !== 'e9'), null],
    ['the reused one deleted', (l) => l.filter((e) => e.id !== 'new'), null],
    ['breached ids come', (l) => l, new Set(['e1', 'e2'])],
    ['one goes', (l) => l, new Set(['e2'])],
    ['a password emptied', (l) => edit(l, 2, { password: '' }), new Set(['e2'])],
    ['every entry replaced', () => vault(30).map((e, i) => (i % 4 === 0 ? { ...e, password: 'dup' } : e)), null],
    ['all removed', () => [], null],
    ['one added to none', () => [entry('only', 'Only', 'short')], null],
  ];

  it('agrees with a fresh audit after every change, and keeps untouched rows', () => {
    const index = new AuditIndex<E>();
    let list = vault(20);
    let last = index.report(list, null, score);
    expect(shape(last)).toEqual(shape(auditReport(list, null, score)));
    for (const [what, change, breached] of steps) {
      list = change(list);
      const next = index.report(list, breached, score);
      expect(shape(next), what).toEqual(shape(auditReport(list, breached, score)));
      // A row whose entry and issues stayed is the same object, so its drawing stays.
      const kept = new Map(last.perEntry.map((r) => [r.entry, r]));
      for (const r of next.perEntry) {
        const old = kept.get(r.entry);
        if (old && old.issues.join() === r.issues.join() && !r.issues.includes('reused')) expect(r, what).toBe(old);
      }
      last = next;
    }
  });

  it('after a change the store made and noted, reads no other record of the kept list', () => {
    let reads = 0;
    const plain = vault(10_000);
    const kept = new Proxy(plain, {
      get(target, key, receiver) {
        if (typeof key === 'string' && /^\d+$/.test(key)) reads++;
        return Reflect.get(target, key, receiver);
      },
    });
    const index = new AuditIndex<E>();
    index.report(kept, null, score);
    const pinned = patched(kept, 'e9000', { name: 'Site 3' }, plain[9000]);
    reads = 0;
    const report = index.report(pinned, null, score);
    expect([shape(report), reads]).toEqual([shape(auditReport(pinned, null, score)), 1]);
    const weakened = patched(pinned, 'e42', { password: 'abc' }, pinned[42]);
    expect(shape(index.report(weakened, null, score))).toEqual(shape(auditReport(weakened, null, score)));
  });

  it('answers the same report for the same lists, and a fresh one after a clear', () => {
    const index = new AuditIndex<E>();
    const list = edit(vault(5), 1, { password: 'weak' });
    const first = index.report(list, null, score);
    expect(index.report(list, null, score)).toBe(first);
    index.clear();
    const after = index.report(list, null, (p) => (p === 'weak' ? 4 : 1));
    expect(shape(after)).toEqual(shape(auditReport(list, null, (p) => (p === 'weak' ? 4 : 1))));
  });

  it('matches a fresh audit over random edits, adds and deletes, with shared ids and names', () => {
    let seed = 7;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed % n;
    };
    const passwords = ['a', 'bb', 'strong-one-1', 'strong-one-2', 'strong-one-3', 'short7', ''];
    const names = ['Alpha', 'alpha', 'Beta', 'Gamma', ''];
    const index = new AuditIndex<E>();
    let list: E[] = Array.from({ length: 12 }, (_, i) => entry(`r${i}`, names[i % names.length], passwords[i % passwords.length]));
    let breached: Set<string> | null = null;
    let serial = 0;
    for (let step = 0; step < 400; step++) {
      const op = rand(6);
      const at = list.length ? rand(list.length) : 0;
      if (op === 0 && list.length) list = edit(list, at, { password: passwords[rand(passwords.length)] });
      else if (op === 1 && list.length) list = edit(list, at, { name: names[rand(names.length)] });
      else if (op === 2)
        list = [
          ...list.slice(0, at),
          entry(`n${serial++}`, names[rand(names.length)], passwords[rand(passwords.length)]),
          ...list.slice(at),
        ];
      else if (op === 3 && list.length) list = list.filter((_, k) => k !== at);
      else if (op === 4 && list.length) breached = new Set([...(breached ?? []), list[at].id].slice(-3));
      // Late on, two entries share an id, as a damaged file may hold.
      else if (op === 5 && list.length && step >= 300) list = [...list, { ...list[at], name: 'Twin' }];
      const want = auditReport(list, breached, score);
      expect(shape(index.report(list, breached, score)), `step ${step}`).toEqual(shape(want));
    }
  });
});
