import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';
vi.mock('../../stores/nav.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/nav.svelte')>();
  return { ...real, navStore: new real.NavStore(null) };
});

import { flushSync } from 'svelte';
import AuditPane from '../../desktop/AuditPane.svelte';
import { auditReport, type AuditReport } from '../../lib/model/audit';
import { translate } from '../../lib/i18n/translate';
import type { Entry } from '../../lib/model/records';
import { useStrengthLoader, type Estimator } from '../../lib/strength/strength';
import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { makeEntry, unlockWith } from '../../testing/entryFixtures';
import { cleanup, click, render } from '../../testing/screen';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { newVaultPayload, type StoredEntry } from '../../lib/model/vault';
import SecurityAuditScreen from './SecurityAuditScreen.svelte';
import { sharedAuditReport } from '../../stores/strengthMemo.svelte';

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
// Name, subtitle, its colour and the tags as [text, style, has an icon].
const rows = (root: HTMLElement) =>
  [...root.querySelectorAll('[data-audit-entry]')].map((b) => {
    const sub = b.querySelector('[data-audit-sub]');
    return [
      text(b.querySelector('.name')),
      text(sub),
      sub?.classList.contains('bad') ? 'bad' : 'warn',
      [...b.querySelectorAll('.tag')].map((t) => [
        text(t),
        [...t.classList].find((c) => c !== 'tag' && !c.startsWith('s-')),
        t.querySelector('svg') !== null,
      ]),
    ];
  });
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

/** Unlocks the store on these entries, the breach check on or off (it answers as `breach` says). */
async function unlockBreach(
  entries: Entry[],
  breach: 'off' | 'held' | 'fails' | ((passwords: string[]) => (number | null)[]),
): Promise<void> {
  const payload = newVaultPayload();
  payload.entries = entries;
  payload.settings.checkBreaches = breach !== 'off';
  native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
  native.on('biometric_enrolled', () => false);
  if (breach === 'held') native.hold('check_passwords_breached');
  else if (breach === 'fails') native.fail('check_passwords_breached', 'network unreachable');
  else if (typeof breach === 'function') native.on('check_passwords_breached', (a) => breach(a.passwords as string[]));
  await vaultStore.unlock('master');
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

const paneOf = (audit: AuditReport<StoredEntry> | null, onSelect = () => {}, onOpenGen = () => {}) =>
  render(AuditPane, { audit, onSelect, onOpenGen });

describe('audit pane', () => {
  const score = (p: string) => (p === STRONG ? 4 : 1);

  it.each<[string, Entry[], string, string, number]>([
    ['no issue', [makeEntry({ password: STRONG })], 'All clear', 'No weak, reused, or short passwords found.', 0],
    ['one issue', [makeEntry({ password: STRONG }), makeEntry({ password: WEAK })], '1 issue to review', 'Review each issue', 1],
    ['several', vault(), '3 issues to review', 'Review each issue', 3],
  ])('title and line with %s', async (_label, entries, title, line, rows) => {
    await unlockBreach(entries, 'off');
    const root = paneOf(auditReport(vaultStore.entries, null, score));
    expect(text(root.querySelector('[data-audit-summary]'))).toBe(title);
    expect(text(root.querySelector('.intro'))).toContain(line);
    expect(root.querySelectorAll('[data-audit-entry]')).toHaveLength(rows);
    // With the breach check off: no re-check button, no progress bar.
    expect(root.querySelector('[data-audit-recheck]')).toBeNull();
    expect(root.querySelector('[role="progressbar"]')).toBeNull();
  });

  it('lists the flagged entries with subtitles and tags; a click selects, the generator button toggles', async () => {
    await unlockBreach(vault(), 'off');
    const entries = vaultStore.entries;
    const onSelect = vi.fn();
    const onOpenGen = vi.fn();
    const root = paneOf(auditReport(entries, new Set([entries[0].id]), score), onSelect, onOpenGen);
    expect(text(root.querySelector('.ds-detail-col .ds-detail-bar .ds-breadcrumb'))).toBe('Kelvo / Security audit');
    expect(rows(root)).toEqual([
      ['Strong', 'Found in a known data breach', 'bad', [['compromised', 'weak', true]]],
      [
        'Tiny',
        'Weak password · 3 chars',
        'bad',
        [
          ['weak', 'weak', true],
          ['short', 'short', false],
        ],
      ],
      [
        'Weak one',
        'Weak password · 8 chars · Used on 1 other account',
        'bad',
        [
          ['weak', 'weak', true],
          ['reused', 'reused', true],
        ],
      ],
      [
        'Weak two',
        'Weak password · 8 chars · Used on 1 other account',
        'bad',
        [
          ['weak', 'weak', true],
          ['reused', 'reused', true],
        ],
      ],
    ]);
    expect(root.querySelector('[data-audit-explainer]')).not.toBeNull();
    click(root.querySelectorAll('[data-audit-entry]')[1]);
    expect(onSelect).toHaveBeenCalledWith(entries[1]);
    click(root.querySelector('[data-gen-toggle]'));
    expect(onOpenGen).toHaveBeenCalledTimes(1);
  });
});

// Never "All clear" while the estimates are pending or the breach check runs,
// has not run or could not be done: both views, a vault without a flagged entry.
describe('a clean vault and the breach check', () => {
  type Case = [string, Parameters<typeof unlockBreach>[1], boolean, string, 'bar' | 'failed' | 'clear'];
  const cases: Case[] = [
    ['off', 'off', true, 'Everything looks good', 'clear'],
    ['done, nothing found', () => [0], true, 'Everything looks good', 'clear'],
    ['running', 'held', false, 'Checking breach database…', 'bar'],
    ['failed', 'fails', false, "The breach check couldn't be done", 'failed'],
    ['answered without a count', () => [null], false, "The breach check couldn't be done", 'failed'],
  ];
  const block = (root: HTMLElement) =>
    root.querySelector('[data-audit-clear]')
      ? 'clear'
      : root.querySelector('[role="progressbar"]')
        ? 'bar'
        : root.querySelector('[data-audit-breach-failed]')
          ? 'failed'
          : null;

  it.each(cases)('full screen, check %s', async (_label, breach, clear, counter, shown) => {
    loader(false);
    await unlockBreach([makeEntry({ name: 'Strong', password: STRONG })], breach);
    const root = render(SecurityAuditScreen);
    await settle();
    expect(text(root.querySelector('[data-audit-summary]'))).toBe(counter);
    expect(block(root)).toBe(shown);
    expect(root.querySelector('[data-audit-clear]') !== null).toBe(clear);
    expect(root.querySelector('[data-audit-recheck]') !== null).toBe(breach !== 'off');
  });

  it.each(cases)('pane, check %s', async (_label, breach, clear, _counter, shown) => {
    await unlockBreach([makeEntry({ name: 'Strong', password: STRONG })], breach);
    const root = paneOf(auditReport(vaultStore.entries, vaultStore.breachedEntryIds, () => 4));
    expect(text(root.querySelector('[data-audit-summary]'))).toBe(clear ? 'All clear' : _counter);
    expect(block(root)).toBe(shown === 'clear' ? null : shown);
    expect(text(root.querySelector('.intro'))).toBe(
      clear ? 'No weak, reused, or short passwords found.' : translate('desktop.audit.intro'),
    );
  });

  it('pending estimates: neither view reads clear', async () => {
    loader(true);
    await unlockBreach([makeEntry({ name: 'Strong', password: STRONG })], 'off');
    const screen = render(SecurityAuditScreen);
    const pane = paneOf(null);
    for (const root of [screen, pane]) {
      expect(text(root.querySelector('[data-audit-summary]'))).toBe('Checking password strength…');
      expect(root.querySelector('[data-audit-clear]')).toBeNull();
      expect(text(root.querySelector('.intro'))).not.toBe('No weak, reused, or short passwords found.');
    }
  });

  it('a running check shows done of total; re-check is disabled meanwhile', async () => {
    loader(false);
    await unlockBreach([makeEntry({ password: STRONG })], 'held');
    const root = render(SecurityAuditScreen);
    await settle();
    const bar = root.querySelector('[role="progressbar"]')!;
    // The store starts with the passwords it looks up as the total.
    expect([bar.getAttribute('aria-valuemax'), bar.getAttribute('aria-valuenow'), text(root.querySelector('.progress .count'))]).toEqual([
      '1',
      '0',
      '0 / 1',
    ]);
    expect(bar.getAttribute('aria-label')).toBe('Checking breach database…');
    expect(root.querySelector<HTMLButtonElement>('[data-audit-recheck]')!.disabled).toBe(true);
  });

  it.each(['screen', 'pane'] as const)('a failed check offers Re-check (%s), which looks every password up again', async (view) => {
    loader(false);
    await unlockBreach([makeEntry({ password: STRONG }), makeEntry({ password: 'Another#Strong9' })], 'fails');
    const root = view === 'screen' ? render(SecurityAuditScreen) : paneOf(auditReport(vaultStore.entries, null, () => 4));
    await settle();
    expect(text(root.querySelector('[data-audit-breach-failed]'))).toContain("2 passwords couldn't be checked");
    const before = native.of('check_passwords_breached').length;
    native.on('check_passwords_breached', () => [0, 0]);
    click(root.querySelector('[data-audit-breach-failed] button'));
    await settle();
    expect(native.of('check_passwords_breached')).toHaveLength(before + 1);
    expect(native.of('check_passwords_breached').at(-1)!.args.passwords).toHaveLength(2);
    expect(root.querySelector('[data-audit-breach-failed]')).toBeNull();
    if (view === 'screen') expect(root.querySelector('[data-audit-clear]')).not.toBeNull();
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

describe('a long report', () => {
  // Weak, each its own password, so every entry is flagged once.
  const letters = (i: number) => [3, 2, 1, 0].map((k) => String.fromCharCode(97 + (Math.floor(i / 26 ** k) % 26))).join('');
  const many = (n: number) => Array.from({ length: n }, (_, i) => makeEntry({ name: `Site ${letters(i)}`, password: `abcd${letters(i)}` }));
  // Rows are not laid out here, so each counts as the screen's styled height.
  const ROW = 66;
  // A short window: a few rows in view and fewer drawn around them, so each
  // scroll draws a dozen rows, not thirty. 300 rows are still many windows long.
  beforeEach(() => vi.stubGlobal('innerHeight', 260));
  afterEach(() => vi.unstubAllGlobals());

  const ids = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>('[data-audit-entry]')].map((b) => b.dataset.auditEntry!);
  const reported = () => sharedAuditReport(vaultStore.entries, vaultStore.breachedEntryIds)!.perEntry.map((r) => r.entry.id);
  const list = (root: HTMLElement) => root.querySelector<HTMLElement>('[data-audit-list]')!;
  const scrollTo = (root: HTMLElement, top: number) => {
    const scroller = root.querySelector<HTMLElement>('.screen-scroll')!;
    scroller.scrollTop = top;
    scroller.dispatchEvent(new Event('scroll'));
    flushSync();
  };
  /** The drawn rows are the report's rows from some position on, and the space around them stands for the rest. */
  function expectWindow(root: HTMLElement): number {
    const all = reported();
    const drawn = ids(root);
    const first = all.indexOf(drawn[0]);
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.length).toBeLessThan(all.length);
    expect(drawn).toEqual(all.slice(first, first + drawn.length));
    expect([list(root).style.paddingTop, list(root).style.paddingBottom]).toEqual([
      `${first * ROW}px`,
      `${(all.length - first - drawn.length) * ROW}px`,
    ]);
    expect(list(root).dataset.auditRows).toBe(String(all.length));
    return first;
  }

  async function show(n: number): Promise<HTMLElement> {
    loader(false);
    await unlockWith(native, many(n));
    await vi.advanceTimersByTimeAsync(0);
    const root = render(SecurityAuditScreen);
    await settle();
    return root;
  }

  it('draws the rows near the view, in the report order, and follows the scroll', async () => {
    const root = await show(300);
    expect(text(root.querySelector('[data-audit-summary]'))).toBe('300 issues to review');
    expect(expectWindow(root)).toBe(0);
    scrollTo(root, 150 * ROW);
    const first = expectWindow(root);
    expect(ids(root)).toContain(reported()[150]);
    expect(first).toBeGreaterThan(0);
    scrollTo(root, 0);
    expect(expectWindow(root)).toBe(0);
  });

  it.each<[string, (at: string) => void, number]>([
    ['a new weak entry', () => void vaultStore.create(makeEntry({ name: 'Aaa new', password: 'abcdzzzz' })), 301],
    ['one made strong', (at) => vaultStore.update(at, { password: STRONG }), 299],
    ['one deleted', (at) => vaultStore.remove(at), 299],
  ])('after %s, the drawn rows are still the report at the scrolled place', async (_label, edit, rows) => {
    const root = await show(300);
    scrollTo(root, 150 * ROW);
    const at = ids(root)[3]!;
    edit(at);
    await settle();
    expect(reported()).toHaveLength(rows);
    expectWindow(root);
    expect(ids(root)).toContain(reported()[150]);
  });

  it('a focused row scrolled out of the drawn ones hands the focus to a row in view', async () => {
    const root = await show(300);
    root.querySelector<HTMLElement>('[data-audit-entry]')!.focus();
    scrollTo(root, 200 * ROW);
    expect(document.activeElement?.hasAttribute('data-audit-entry')).toBe(true);
    expect(ids(root)).toContain(document.activeElement!.getAttribute('data-audit-entry'));
  });
});
