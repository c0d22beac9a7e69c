import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';

import { flushSync } from 'svelte';
import type { Entry } from '../../lib/model/records';
import { useStrengthLoader, type Estimator } from '../../lib/strength/strength';
import { strengthMemo } from '../../stores/strengthMemo.svelte';
import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { makeEntry, unlockWith } from '../../testing/entryFixtures';
import { button, cleanup, click, press, render } from '../../testing/screen';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { newVaultPayload } from '../../lib/model/vault';
import HomeScreen from './HomeScreen.svelte';

// Scores the whole text as one brute-force stretch, so the scores follow from the alphabet and length.
const STRONG = 'Zq8!vR2#pL'; // 66 bits: 4
const FAIR = 'abcdef123456'; // 62 bits: 3
const WEAK = 'abcdefgh'; // 38 bits: 1, not short
const TINY = 'abc'; // weak and short
let checks: string[] = [];
let finishLoad: (() => void) | null = null;
let restoreLoader: () => void;

function loader(held: boolean) {
  const estimator: Estimator = {
    check: (password) => {
      checks.push(password);
      return { sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] };
    },
  };
  restoreLoader = useStrengthLoader({
    build: () => (held ? new Promise((resolve) => (finishLoad = () => resolve(estimator))) : Promise.resolve(estimator)),
  });
}

let native: Fake;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 5, 11, 59));
  native = new Fake();
  fake.current = native;
  checks = [];
  finishLoad = null;
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  flushSync();
  restoreLoader();
  vi.useRealTimers();
});

// Long enough for the estimator's after-paint start (a 100 ms fallback without frames) and its slices.
const settle = async () => {
  for (let i = 0; i < 10; i++) {
    await vi.advanceTimersByTimeAsync(20);
    flushSync();
  }
};

async function show(entries: Entry[], { held = false } = {}) {
  loader(held);
  await unlockWith(native, entries);
  await vi.advanceTimersByTimeAsync(0);
  navStore.go('home', null, { replace: true });
  const root = render(HomeScreen);
  await settle();
  return root;
}

const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const figures = (root: HTMLElement) => ({
  score: text(root.querySelector('.score')),
  summary: text(root.querySelector('.summary')),
  weak: text(root.querySelector('[data-metric="weak"]')),
  reused: text(root.querySelector('[data-metric="reused"]')),
  total: text(root.querySelector('[data-metric="total"]')),
});
const dash = (root: HTMLElement) => root.querySelector('.progress')!.getAttribute('stroke-dasharray');

describe('HomeScreen', () => {
  it('shows an empty vault as fully healthy, with empty pinned and recent lists', async () => {
    const root = await show([]);
    expect(figures(root)).toEqual({ score: '100', summary: 'Add an entry to get started.', weak: '0', reused: '0', total: '0' });
    expect(dash(root)).toBe('150.79644737231007 150.79644737231007');
    expect(root.querySelectorAll('.pin, .recent-row')).toHaveLength(0);
    expect(text(root.querySelector('.pinned-count'))).toBe('0');
    expect(root.querySelector('.banners')!.children).toHaveLength(0);
  });

  it.each([
    // The short one also scores 1: two issues, one entry.
    [
      'three entries, one with issues',
      [STRONG, `${STRONG}x`, 'Zq8!vR2'],
      { score: '67', summary: 'Needs attention. 1 to review.', weak: '1', reused: '0', total: '3' },
    ],
    [
      'one entry weak and reused',
      [TINY, TINY, STRONG],
      { score: '33', summary: 'Action recommended. 2 to review.', weak: '2', reused: '2', total: '3' },
    ],
    [
      'two sharing a strong password',
      [STRONG, STRONG],
      { score: '0', summary: 'Action recommended. 2 to review.', weak: '0', reused: '2', total: '2' },
    ],
    // Stored "mid" and recomputed 3: under Needs review in the list, not under WEAK here.
    [
      'a fair password stored as mid',
      [FAIR, WEAK],
      { score: '50', summary: 'Needs attention. 1 to review.', weak: '1', reused: '0', total: '2' },
    ],
  ])('%s', async (_label, passwords, expected) => {
    const root = await show(passwords.map((password) => makeEntry({ password, strength: 'mid' })));
    expect(figures(root)).toEqual(expected);
  });

  it('shows the health as pending until the estimator is in place, never all weak', async () => {
    const root = await show([makeEntry({ password: STRONG }), makeEntry({ password: `${STRONG}!` })], { held: true });
    expect(figures(root)).toEqual({ score: '…', summary: 'Checking password strength…', weak: '…', reused: '0', total: '2' });
    expect(root.querySelector('.health')!.getAttribute('aria-busy')).toBe('true');
    expect(dash(root)).toBe('0 150.79644737231007');
    expect(checks).toEqual([]);
    finishLoad!();
    await settle();
    expect(figures(root)).toMatchObject({ score: '100', summary: 'All passwords look strong.', weak: '0' });
  });

  it('estimates nothing again after a name-only edit, and once after a password change', async () => {
    const entries = [makeEntry({ name: 'a', password: STRONG }), makeEntry({ name: 'b', password: `${STRONG}1` })];
    const root = await show(entries);
    expect(checks.sort()).toEqual([STRONG, `${STRONG}1`]);
    const before = strengthMemo.estimates;
    vaultStore.update(entries[0].id, { name: 'renamed' });
    await settle();
    expect(strengthMemo.estimates).toBe(before);
    vaultStore.update(entries[0].id, { password: WEAK });
    await settle();
    expect(strengthMemo.estimates).toBe(before + 1);
    expect(figures(root).weak).toBe('1');
  });

  describe('the breach line', () => {
    async function showChecked(answer: unknown[] | 'hold' | 'fail') {
      loader(false);
      const payload = newVaultPayload();
      payload.entries = ['pw-a', 'pw-b', 'pw-c'].map((password) => makeEntry({ password }));
      native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
      native.on('biometric_enrolled', () => false);
      if (answer === 'hold') native.hold('check_passwords_breached');
      else if (answer === 'fail') native.fail('check_passwords_breached', 'error.breach.network');
      else native.on('check_passwords_breached', () => answer);
      await vaultStore.unlock('master');
      navStore.go('home', null, { replace: true });
      const root = render(HomeScreen);
      await settle();
      return root;
    }
    const line = (root: HTMLElement) => text(root.querySelector('.breach-line'));

    it.each<[string, unknown[] | 'hold' | 'fail', string | null]>([
      ['while checking', 'hold', 'Checking breach database… 0 / 3'],
      ['nothing found', [0, 0, 0], null],
      ['compromised', [5, 0, 1], '2 compromised'],
      ['a prefix failed', [5, null, null], "1 compromised, 2 passwords couldn't be checked"],
      ['the whole check failed', 'fail', "3 passwords couldn't be checked"],
    ])('%s', async (_, answer, expected) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      const root = await showChecked(answer);
      expect(line(root)).toBe(expected);
    });
  });

  it('forgets the scores when the vault locks', async () => {
    await show([makeEntry({ password: STRONG })]);
    expect(strengthMemo.size).toBe(1);
    await vaultStore.lock({ discardUnsaved: true });
    flushSync();
    expect(strengthMemo.size).toBe(0);
  });

  it('draws the pinned cards near the view only, keeping the strip as wide and every card reachable', async () => {
    const many = Array.from({ length: 100 }, (_, i) => makeEntry({ name: `Pin ${i}`, fav: true, password: STRONG }));
    const root = await show(many);
    const strip = root.querySelector('.pinned') as HTMLElement;
    const drawn = () => [...strip.querySelectorAll<HTMLElement>('.pin')].map((p) => text(p.querySelector('.pin-name')));
    const spaces = () => [...strip.querySelectorAll<HTMLElement>('.pin-space')].map((p) => parseFloat(p.style.width));
    // No layout here: cards count as 150 px, 10 px apart, the view as the window's 1024 px with 300 px either side.
    expect(text(root.querySelector('.pinned-count'))).toBe('100');
    expect(drawn()).toEqual(many.slice(0, 9).map((e) => e.name));
    expect(spaces()).toEqual([100 * 160 - 10 - 9 * 160]);
    strip.scrollLeft = 22 + 50 * 160;
    strip.dispatchEvent(new Event('scroll'));
    flushSync();
    expect(drawn()).toEqual(many.slice(48, 59).map((e) => e.name));
    expect(spaces()).toEqual([48 * 160 - 10, 100 * 160 - 10 - 59 * 160]);
    // The focused last card brings the next one in, so Tab steps on; its click still opens it.
    strip.querySelectorAll<HTMLElement>('.pin')[10].focus();
    flushSync();
    expect(drawn().at(-1)).toBe('Pin 59');
    click([...strip.querySelectorAll<HTMLElement>('.pin')].at(-1)!);
    expect([navStore.screen, navStore.item]).toEqual(['detail', vaultStore.entries[59]]);
  });

  it('shows pinned cards with the url line and recent rows with the subtitle', async () => {
    const login = makeEntry({ name: 'Mail', user: 'ann', url: '', fav: true, used: Date.now() - 5 * 60_000 });
    const long = makeEntry({ name: 'Long', url: 'https://averyveryverylong.example.org', fav: true, used: Date.now() - 60 * 60_000 });
    const root = await show([login, long]);
    expect([...root.querySelectorAll('.pin')].map((p) => [text(p.querySelector('.pin-name')), text(p.querySelector('.pin-sub'))])).toEqual([
      ['Mail', ''],
      ['Long', 'https://averyveryverylong...'],
    ]);
    expect(text(root.querySelector('.pinned-count'))).toBe('2');
    const rows = [...root.querySelectorAll('.recent-row')];
    expect(rows.map((r) => text(r.querySelector('.recent-sub')))).toEqual(['ann', 'https://averyveryverylong.example.org']);
    expect(rows[0].querySelector('.when')!.textContent).toMatch(/^ \S/);
    expect(rows[0].querySelector('.when svg')).not.toBeNull();
    expect(root.querySelectorAll('.recent .divider')).toHaveLength(1);
  });

  it('greets by the hour it was shown and keeps that greeting', async () => {
    const root = await show([]);
    expect(text(root.querySelector('.greet-script'))).toBe('good morning,');
    expect(text(root.querySelector('.date'))).toBe('Thursday, March 5');
    await vi.advanceTimersByTimeAsync(2 * 60_000);
    flushSync();
    expect(text(root.querySelector('.greet-script'))).toBe('good morning,');
    cleanup();
    for (const [h, m, greeting] of [
      [12, 0, 'good afternoon,'],
      [18, 0, 'good evening,'],
    ] as const) {
      vi.setSystemTime(new Date(2026, 2, 5, h, m));
      const again = render(HomeScreen);
      expect(text(again.querySelector('.greet-script'))).toBe(greeting);
      cleanup();
    }
  });

  it('leads to the list, the editor, the note editor, the settings and an entry', async () => {
    const e = makeEntry({ name: 'One', used: 1 });
    const root = await show([e]);
    const search = root.querySelector('.home-search')!;
    expect(search.getAttribute('aria-label')).toBe('Search 1 item…');
    expect(search.querySelector('input')!.disabled).toBe(true);
    const steps: Array<[() => void, string]> = [
      [() => click(search), 'list'],
      [() => press(search, 'Enter'), 'list'],
      [() => press(search, ' '), 'list'],
      [() => click(button(root, 'See all')), 'list'],
      [() => click(root.querySelector('.quick-card')), 'new'],
      [() => click(root.querySelectorAll('.quick-card')[1]), 'new-note'],
      [() => click(root.querySelector('[aria-label="Settings"]')), 'settings'],
      [() => press(root.querySelector('.recent-row'), 'Enter'), 'detail'],
    ];
    const reached = steps.map(([act]) => {
      navStore.go('home', null, { replace: true });
      act();
      return navStore.screen;
    });
    expect(reached).toEqual(steps.map(([, screen]) => screen));
    expect(navStore.item?.id).toBe(e.id);
  });
});
