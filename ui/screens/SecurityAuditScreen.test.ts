import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeInvoke } from '../testing/fake-invoke';

const fake = vi.hoisted(() => ({ current: null as FakeInvoke | null }));
vi.mock('../lib/ipc', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.current!.invoke(cmd, args),
  listen: (event: string, h: never) => (fake.current ? fake.current.listen(event, h) : Promise.resolve(async () => {})),
}));
vi.mock('../stores/nav', async (importOriginal) => {
  const real = await importOriginal<typeof import('../stores/nav')>();
  return { ...real, navStore: new real.NavStore(null) };
});

import { flushSync } from 'svelte';
import AuditPane from '../desktop/AuditPane.svelte';
import { auditReport } from '../lib/audit';
import type { Entry } from '../lib/records';
import { useStrengthLoader, type Estimator } from '../lib/strength';
import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { makeEntry, unlockWith } from '../testing/entryFixtures';
import { cleanup, click, render } from '../testing/screen';
import { navStore } from '../stores/nav';
import { vaultStore, type StoredEntry } from '../stores/vault';
import SecurityAuditScreen from './SecurityAuditScreen.svelte';

// Scores the whole text as one brute-force stretch, so the scores follow from the alphabet and length.
const STRONG = 'Zq8!vR2#pL';
const WEAK = 'abcdefgh';
const TINY = 'abc';

let native: Fake;
let finishLoad: (() => void) | null = null;
let restoreLoader: () => void = () => {};

function loader(held: boolean): void {
  const estimator: Estimator = { check: (password) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] }) };
  restoreLoader = useStrengthLoader({
    build: () => (held ? new Promise((resolve) => (finishLoad = () => resolve(estimator))) : Promise.resolve(estimator)),
  });
}

const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const listed = (root: HTMLElement) =>
  [...root.querySelectorAll('[data-audit-entry]')].map((b) => [text(b.querySelector('.name')), [...b.querySelectorAll('.tag')].map(text)]);
const settle = async () => {
  for (let i = 0; i < 10; i++) {
    await vi.advanceTimersByTimeAsync(20);
    flushSync();
  }
};

const vault = (): Entry[] => [
  makeEntry({ name: 'Strong', password: STRONG }),
  makeEntry({ name: 'Tiny', password: TINY }),
  makeEntry({ name: 'Weak one', password: WEAK }),
  makeEntry({ name: 'Weak two', password: WEAK }),
];

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  finishLoad = null;
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  flushSync();
  restoreLoader();
  vi.useRealTimers();
});

describe('audit pane', () => {
  const score = (p: string) => (p === STRONG ? 4 : 1);

  it.each<[string, Entry[], string, number]>([
    ['no issue', [makeEntry({ password: STRONG })], 'Everything looks good', 0],
    ['one issue', [makeEntry({ password: STRONG }), makeEntry({ password: WEAK })], '1 issue to review', 1],
    ['several', vault(), '3 issues to review', 3],
  ])('summary with %s', (_label, entries, summary, rows) => {
    const root = render(AuditPane, { audit: auditReport(entries as StoredEntry[], null, score), onSelect: () => {}, onOpenGen: () => {} });
    expect(text(root.querySelector('[data-audit-summary]'))).toBe(summary);
    expect(root.querySelectorAll('[data-audit-entry]')).toHaveLength(rows);
  });

  it('lists the flagged entries with their tags; a click selects, the generator button toggles', () => {
    const entries = vault() as StoredEntry[];
    const onSelect = vi.fn();
    const onOpenGen = vi.fn();
    const root = render(AuditPane, { audit: auditReport(entries, new Set([entries[0].id]), score), onSelect, onOpenGen });
    expect(text(root.querySelector('.ds-detail-col .ds-detail-bar .ds-breadcrumb'))).toBe('Kelvo / Security audit');
    expect(listed(root)).toEqual([
      ['Strong', ['compromised']],
      ['Tiny', ['weak', 'short']],
      ['Weak one', ['weak', 'reused']],
      ['Weak two', ['weak', 'reused']],
    ]);
    click(root.querySelectorAll('[data-audit-entry]')[1]);
    expect(onSelect).toHaveBeenCalledWith(entries[1]);
    click(root.querySelector('[data-gen-toggle]'));
    expect(onOpenGen).toHaveBeenCalledTimes(1);
  });
});

describe('security audit screen', () => {
  async function show(held: boolean): Promise<HTMLElement> {
    loader(held);
    await unlockWith(native, vault());
    await vi.advanceTimersByTimeAsync(0);
    navStore.go('home', null, { replace: true });
    navStore.go('audit');
    const root = render(SecurityAuditScreen);
    return root;
  }

  it('draws at once while the scores are pending, then lists the report', async () => {
    const root = await show(true);
    expect(text(root.querySelector('h1'))).toBe('Security audit');
    expect(text(root.querySelector('[data-audit-summary]'))).toBe('Checking password strength…');
    expect(listed(root)).toEqual([]);
    await settle();
    finishLoad!();
    await settle();
    expect(text(root.querySelector('[data-audit-summary]'))).toBe('3 issues to review');
    expect(listed(root)).toEqual([
      ['Tiny', ['weak', 'short']],
      ['Weak one', ['weak', 'reused']],
      ['Weak two', ['weak', 'reused']],
    ]);
  });

  it('a flagged entry opens its detail; the back button returns', async () => {
    const root = await show(false);
    await settle();
    click(root.querySelector('[data-audit-entry]'));
    expect(navStore.screen).toBe('detail');
    expect(navStore.item?.id).toBe(vaultStore.entries[1].id);
    await navStore.back();
    expect(navStore.screen).toBe('audit');
    click(root.querySelector('.nav-back'));
    await settle();
    expect(navStore.screen).toBe('home');
  });
});
