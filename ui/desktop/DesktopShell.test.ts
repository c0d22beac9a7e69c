import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));
import { ipcFake as fake } from '../testing/ipcMock';
// The detail panes are drawn elsewhere; here a probe calls the frame's callbacks.
vi.mock('./EntryDetailPane.svelte', async () => ({ default: (await import('../testing/PaneProbe.svelte')).default }));
vi.mock('./NoteDetailPane.svelte', async () => ({ default: (await import('../testing/PaneProbe.svelte')).default }));
vi.mock('./CommandPalette.svelte', async () => ({ default: (await import('../testing/PaletteProbe.svelte')).default }));
// A tablet-sized touch window: the compact shell with its sidebar drawer.
vi.mock('../stores/viewport.svelte', async (original) => {
  const real = await original<typeof import('../stores/viewport.svelte')>();
  const { FakeMedia } = await import('../testing/fake-media');
  const media = new FakeMedia({ width: 1050, height: 800, coarse: true });
  return { ...real, media, viewportStore: new real.ViewportStore({ matchMedia: media.matchMedia, maxTouchPoints: 1 }) };
});

import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { cleanup, click, render } from '../testing/screen';
import type { FakeMedia } from '../testing/fake-media';
import * as viewport from '../stores/viewport.svelte';
import { navStore } from '../stores/nav.svelte';
import { vaultStore } from '../stores/vault.svelte';
import { newVaultPayload } from '../lib/model/vault';
import { makeEntry } from '../testing/entryFixtures';
import { useStrengthLoader, type Estimator } from '../lib/strength/strength';
import DesktopShell from './DesktopShell.svelte';
import { strengthMemo } from '../stores/strengthMemo.svelte';

const media = (viewport as unknown as { media: FakeMedia }).media;
let native: Fake;

const mail = makeEntry({ id: 'm1', name: 'Mail', used: 5, fav: true, cat: 'c1', password: 'pw1' });
const bank = makeEntry({ id: 'b1', name: 'Bank', used: 9, password: 'pw2', strength: 'weak' });
const wifi = { id: 'n1', title: 'Wifi', text: 'secret', cat: null, created: 1, used: 1 };

async function unlock() {
  const payload = newVaultPayload();
  payload.entries = [mail, bank];
  payload.notes = [wifi];
  payload.settings.categories = [{ id: 'c1', label: 'Work', color: 'cat-red' }];
  payload.settings.fetchFavicons = false;
  payload.settings.checkBreaches = false;
  native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
  await vaultStore.unlock('pw');
}

async function settle() {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

type Later = { run: () => void; ms: number; cancelled: boolean };
let timers: Later[];
const later = (run: () => void, ms: number) => {
  const t = { run, ms, cancelled: false };
  timers.push(t);
  return () => (t.cancelled = true);
};

async function mountShell(screen: Parameters<typeof navStore.go>[0] = 'home', item: { id: string } | null = null) {
  navStore.go('home', null, { replace: true });
  if (screen !== 'home') navStore.go(screen, item);
  const root = render(DesktopShell, { later });
  await settle();
  return root;
}

const pane = (root: HTMLElement) => root.querySelector<HTMLElement>('main')!.dataset.pane;
const key = (k: string, over: KeyboardEventInit = {}, target: EventTarget = window) => {
  const e = new KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true, cancelable: true, ...over });
  target.dispatchEvent(e);
  flushSync();
  return e;
};

beforeEach(async () => {
  vi.useFakeTimers();
  timers = [];
  native = new Fake();
  fake.current = native;
  media.set({ width: 1200, height: 800 });
  await unlock();
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.useRealTimers();
});

describe('DesktopShell layout', () => {
  it('names its landmarks and marks the current view', async () => {
    const root = await mountShell();
    expect(root.querySelector('header.ds-titlebar')!.getAttribute('aria-label')).toBe('Title bar');
    expect(root.querySelector('nav.ds-side')!.getAttribute('aria-label')).toBe('Sidebar');
    expect(root.querySelector('[role="region"]')!.getAttribute('aria-label')).toBe('Entry list');
    expect(root.querySelector('main')!.getAttribute('aria-label')).toBe('Details');
    expect(root.querySelector<HTMLElement>('[aria-current="page"]')!.dataset.view).toBe('all');
    expect(pane(root)).toBe('overview');
    expect(root.querySelector('.ds-tb-add')!.getAttribute('aria-label')).toBe('New entry');
  });

  it('counts each view of the vault in the sidebar', async () => {
    const root = await mountShell();
    const count = (view: string) => root.querySelector(`[data-view="${view}"] .count`)?.textContent ?? null;
    // The audit's count follows once the strength estimates are in.
    await vi.waitFor(
      () => {
        flushSync();
        expect(count('audit')).not.toBeNull();
      },
      { timeout: 30_000, interval: 20 },
    );
    expect(
      ['all', 'fav', 'weak', 'recent', 'category:c1', 'category:none', 'notes:all', 'notes:category:none', 'audit'].map(count),
    ).toEqual(
      // Both passwords are short: two entries with an issue.
      ['2', '1', '1', '2', '1', '1', '1', '1', '2'],
    );
    // The estimator is built for real here, which a loaded machine makes slow.
  }, 40_000);

  it('a notes view shows the note list and its own add button; back to entries empties the filter', async () => {
    const root = await mountShell();
    click(root.querySelector('[data-view="notes:all"]'));
    await settle();
    expect(navStore.screen).toBe('notes');
    expect(root.querySelector('[role="region"]')!.getAttribute('aria-label')).toBe('Note list');
    expect(root.querySelector('.ds-tb-add')!.getAttribute('aria-label')).toBe('New note');
    expect(pane(root)).toBe('notes-overview');
    click(root.querySelector('.ds-tb-add'));
    await settle();
    expect(navStore.screen).toBe('new-note');
    expect(pane(root)).toBe('note-form');
  });

  it('entries to notes and back keeps each column and overview, shows only the current ones, with the view and filter they were left with', async () => {
    const root = await mountShell();
    const only = (css: string) => root.querySelectorAll(css).length;
    const entryColumn = root.querySelector('.entry-column');
    const overview = root.querySelector('.vault-overview');
    click(root.querySelector('[data-view="weak"]'));
    await settle();
    click(root.querySelector('[data-view="notes:all"]'));
    await settle();
    const noteColumn = root.querySelector('.note-list-col');
    expect([only('.entry-column'), only('.vault-overview'), only('.note-list-col'), only('.notes-overview-pane')]).toEqual([0, 0, 1, 1]);
    expect([...root.querySelectorAll('.ds-row .nm')].map((n) => n.textContent)).toEqual(['Wifi']);
    // Changed while kept aside: shown as it is now when it comes back.
    vaultStore.toggleFav('b1');
    click(root.querySelector('[data-view="all"]'));
    await settle();
    expect([root.querySelector('.entry-column') === entryColumn, root.querySelector('.vault-overview') === overview]).toEqual([true, true]);
    expect([only('.note-list-col'), only('.notes-overview-pane'), only('.ds-list-col'), only('main > .ds-kept:not([hidden])')]).toEqual([
      0, 0, 1, 1,
    ]);
    expect([...root.querySelectorAll('.ds-row .nm')].map((n) => n.textContent)).toEqual(['Bank', 'Mail']);
    expect(root.querySelectorAll('.ds-row svg path[fill="var(--accent)"]')).toHaveLength(2);
    click(root.querySelector('[data-view="notes:all"]'));
    await settle();
    expect(root.querySelector('.note-list-col')).toBe(noteColumn);
  });

  it.each<[Parameters<typeof navStore.go>[0], { id: string } | null, string, string]>([
    // screen the frame is created on → view, pane
    ['home', null, 'all', 'overview'],
    ['detail', mail, 'all', 'entry-detail'],
    ['note-detail', wifi, 'notes:all', 'note-detail'],
    ['settings', null, 'settings', 'settings'],
    ['audit', null, 'audit', 'audit'],
    ['new', null, 'all', 'entry-form'],
    ['edit-note', wifi, 'notes:all', 'note-form'],
  ])('created on %s: view %$2, pane %$3', async (screen, item, view, shown) => {
    const root = await mountShell(screen, item);
    expect(root.querySelector<HTMLElement>('[aria-current="page"]')!.dataset.view).toBe(view);
    expect(pane(root)).toBe(shown);
  });

  it('the entry form sits in the form column', async () => {
    const root = await mountShell('new');
    expect(root.querySelector('main .ds-form-col > .screen.entry-editor')).not.toBeNull();
  });
});

describe('DesktopShell pin', () => {
  it('keeps every drawn row element in place; only the pinned row gains its star', async () => {
    await vaultStore.lock({ discardUnsaved: true });
    const payload = newVaultPayload();
    payload.entries = Array.from({ length: 40 }, (_, i) =>
      makeEntry({ id: `p${i}`, name: `${'ABCDE'[i % 5]}ntry ${i}`, used: i, password: `pw${i}` }),
    );
    payload.settings.fetchFavicons = false;
    payload.settings.checkBreaches = false;
    native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
    await vaultStore.unlock('pw');
    const root = await mountShell('detail', vaultStore.find('p5'));
    const drawn = () => [...root.querySelectorAll<HTMLElement>('.ds-list-col .ds-row')];
    const stars = () =>
      drawn()
        .filter((r) => r.querySelector('svg path[fill="var(--accent)"]'))
        .map((r) => r.dataset.entryId);
    const before = drawn();
    expect([before.length > 5, stars()]).toEqual([true, []]);
    vaultStore.toggleFav('p5');
    await settle();
    const after = drawn();
    expect([after.length, after.every((row, i) => row === before[i]), stars()]).toEqual([before.length, true, ['p5']]);
    expect(root.querySelector('.ds-list-col .ds-row.on')?.getAttribute('data-entry-id')).toBe('p5');
  });
});

describe('DesktopShell toast', () => {
  it('shows a copy for 1,400 ms; a failed one has no check mark', async () => {
    const root = await mountShell('detail', mail);
    click([...root.querySelectorAll('.probe button')].find((b) => b.textContent === 'copy')!);
    const toast = () => root.querySelector('[role="status"] .ds-toast');
    expect(toast()!.textContent!.trim()).toBe('Copied');
    expect(toast()!.querySelector('svg')).not.toBeNull();
    expect(timers.map((t) => t.ms)).toEqual([1400]);

    click([...root.querySelectorAll('.probe button')].find((b) => b.textContent === 'fail')!);
    expect(toast()!.textContent!.trim()).toBe('Copy failed');
    expect(toast()!.querySelector('svg')).toBeNull();
    // The first removal is cancelled: the second toast keeps its full time.
    expect(timers.map((t) => t.cancelled)).toEqual([true, false]);
    timers[1].run();
    flushSync();
    expect(toast()).toBeNull();
  });
});

describe('DesktopShell removed records', () => {
  it.each<[string, Parameters<typeof navStore.go>[0], { id: string }, () => void, string, string]>([
    ['an entry deleted in its pane', 'detail', mail, () => vaultStore.remove('m1'), 'home', 'overview'],
    ['a note deleted in its pane', 'note-detail', wifi, () => vaultStore.removeNote('n1'), 'notes', 'notes-overview'],
  ])('%s leaves its detail screen for the list, replacing the history', async (_, screen, item, remove, after, shown) => {
    const root = await mountShell(screen, item);
    remove();
    click([...root.querySelectorAll('.probe button')].find((b) => b.textContent === 'deleted')!);
    await settle();
    expect([navStore.screen, navStore.stackDepth]).toEqual([after, 0]);
    expect(pane(root)).toBe(shown);
  });

  it('an entry removed by a sync is not re-selected', async () => {
    const root = await mountShell('detail', mail);
    const payload = newVaultPayload();
    payload.entries = [bank];
    vaultStore.adoptExternalPayload(payload);
    await settle();
    expect([navStore.screen, navStore.stackDepth]).toEqual(['home', 0]);
    expect(pane(root)).toBe('overview');
  });
});

describe('DesktopShell shortcuts', () => {
  it('Ctrl+K toggles the palette from inside a field; other chords and plain keys do nothing', async () => {
    const root = await mountShell();
    const field = document.body.appendChild(document.createElement('input'));
    const palette = () => root.querySelector('.probe-palette') !== null;
    expect([key('K', { shiftKey: true }, field).defaultPrevented, palette()]).toEqual([false, false]);
    expect([key('k', { altKey: true }, field).defaultPrevented, palette()]).toEqual([false, false]);
    expect([key('k', { ctrlKey: false }, field).defaultPrevented, palette()]).toEqual([false, false]);
    expect([key('k', {}, field).defaultPrevented, palette()]).toEqual([true, true]);
    expect([key('k', { ctrlKey: false, metaKey: true }, field).defaultPrevented, palette()]).toEqual([true, false]);
  });

  it('Ctrl+G opens and closes the drawer on the overview', async () => {
    const root = await mountShell();
    const drawer = root.querySelector('.ds-gen-drawer')!;
    expect(drawer.classList.contains('closed')).toBe(true);
    expect(key('g').defaultPrevented).toBe(true);
    expect(drawer.classList.contains('closed')).toBe(false);
    key('g');
    expect(drawer.classList.contains('closed')).toBe(true);
  });

  it('Ctrl+G in the entry form opens the generator screen that fills it', async () => {
    await mountShell('new');
    key('g');
    expect([navStore.screen, navStore.previousScreen, navStore.onPickPassword]).toEqual(['gen', 'new', navStore.formPickPwd]);
    expect(navStore.onPickPassword).not.toBeNull();
  });

  it('Ctrl+E edits the selected record, and is left alone without one', async () => {
    await mountShell();
    expect(key('e').defaultPrevented).toBe(false);
    expect(navStore.screen).toBe('home');
    navStore.go('detail', mail);
    await settle();
    expect(key('e').defaultPrevented).toBe(true);
    expect([navStore.screen, navStore.item]).toEqual(['edit', mail]);
    // In the form Ctrl+E does nothing more.
    expect(key('e').defaultPrevented).toBe(false);
  });

  it('with the vault locked no chord acts', async () => {
    const root = await mountShell();
    await vaultStore.lock({ discardUnsaved: true });
    expect(key('k').defaultPrevented).toBe(false);
    expect(root.querySelector('.ds-cmd-overlay')).toBeNull();
  });
});

describe('DesktopShell palette', () => {
  const pressIn = (root: HTMLElement, text: string) =>
    click([...root.querySelectorAll('.probe-palette button')].find((b) => b.textContent === text)!);

  it('a picked entry is selected and shown; the palette closes', async () => {
    const root = await mountShell();
    key('k');
    pressIn(root, 'pick entry');
    await settle();
    expect(root.querySelector('.probe-palette')).toBeNull();
    expect([navStore.screen, navStore.item]).toEqual(['detail', mail]);
    expect(pane(root)).toBe('entry-detail');
  });

  it('a picked note switches to all notes and shows it', async () => {
    const root = await mountShell('detail', mail);
    key('k');
    pressIn(root, 'pick note');
    await settle();
    expect([navStore.screen, navStore.item]).toEqual(['note-detail', vaultStore.notes[0]]);
    expect(root.querySelector<HTMLElement>('[aria-current="page"]')!.dataset.view).toBe('notes:all');
    expect(pane(root)).toBe('note-detail');
  });

  it('closing gives the focus back to where it was', async () => {
    const root = await mountShell();
    const add = root.querySelector<HTMLButtonElement>('.ds-tb-add')!;
    add.focus();
    key('k');
    (root.querySelector('.probe-palette button') as HTMLButtonElement).focus();
    pressIn(root, 'close');
    await settle();
    expect(root.querySelector('.probe-palette')).toBeNull();
    expect(document.activeElement).toBe(add);
  });
});

describe('DesktopShell compact drawer', () => {
  it('the menu opens the sidebar drawer; Escape, the backdrop and widening close it', async () => {
    media.set({ width: 1050 });
    const root = await mountShell();
    const side = root.querySelector<HTMLElement>('nav.ds-side')!;
    expect(side.inert).toBe(true);
    click(root.querySelector('.ds-tb-menu'));
    await settle();
    expect([side.classList.contains('open'), side.inert]).toEqual([true, false]);
    key('Escape', { ctrlKey: false });
    expect(side.classList.contains('open')).toBe(false);

    click(root.querySelector('.ds-tb-menu'));
    click(root.querySelector('.ds-side-backdrop'));
    expect(side.classList.contains('open')).toBe(false);

    click(root.querySelector('.ds-tb-menu'));
    media.set({ width: 1200 });
    await settle();
    expect(side.classList.contains('open')).toBe(false);
    expect(root.querySelector('.ds-side-backdrop')).toBeNull();
  });

  it('choosing a view in the drawer closes it', async () => {
    media.set({ width: 1050 });
    const root = await mountShell();
    click(root.querySelector('.ds-tb-menu'));
    click(root.querySelector('[data-view="fav"]'));
    await settle();
    expect(root.querySelector('nav.ds-side')!.classList.contains('open')).toBe(false);
    expect(root.querySelector<HTMLElement>('[aria-current="page"]')!.dataset.view).toBe('fav');
  });
});

describe('DesktopShell audit figures', () => {
  it('come from the recomputed scores: nothing while they are pending, never the stored labels', async () => {
    await vaultStore.lock({ discardUnsaved: true });
    let finish: (() => void) | null = null;
    const estimator: Estimator = { check: (password) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] }) };
    const restore = useStrengthLoader({ build: () => new Promise((resolve) => (finish = () => resolve(estimator))) });
    try {
      const payload = newVaultPayload();
      // Stored labels the other way round from the passwords' scores.
      payload.entries = [
        makeEntry({ id: 's1', name: 'Strong', password: 'Zq8!vR2#pL', strength: 'weak' }),
        makeEntry({ id: 'w1', name: 'Weak', password: 'abcdefgh', strength: 'good' }),
        makeEntry({ id: 'x1', name: 'Other', password: 'Kp4$mN7!qT', strength: 'good' }),
      ];
      payload.settings.checkBreaches = false;
      native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
      await vaultStore.unlock('pw');
      const root = await mountShell();
      const count = () => root.querySelector('[data-view="audit"] .count')?.textContent ?? null;
      for (let i = 0; i < 5; i++) await settle();
      expect(count()).toBeNull();
      expect(root.querySelector('.ds-empty-title')?.textContent?.trim()).toBe('Checking password strength…');
      finish!();
      for (let i = 0; i < 10; i++) {
        await vi.advanceTimersByTimeAsync(20);
        flushSync();
      }
      expect(count()).toBe('1');
      click(root.querySelector('[data-view="audit"]'));
      await settle();
      expect([...root.querySelectorAll('[data-audit-entry]')].map((b) => b.getAttribute('data-audit-entry'))).toEqual(['w1']);
    } finally {
      restore();
    }
  });
});

describe('DesktopShell audit after the scores are forgotten', () => {
  it('makes the figures again without an edit (a language switch clears the scores)', async () => {
    await vaultStore.lock({ discardUnsaved: true });
    const estimator: Estimator = { check: (password) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] }) };
    const restore = useStrengthLoader({ build: () => Promise.resolve(estimator) });
    try {
      const payload = newVaultPayload();
      payload.entries = [
        makeEntry({ id: 's1', name: 'Strong', password: 'Zq8!vR2#pL' }),
        makeEntry({ id: 'w1', name: 'Weak', password: 'abcdefgh' }),
      ];
      payload.settings.checkBreaches = false;
      native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
      await vaultStore.unlock('pw');
      const root = await mountShell();
      const count = () => root.querySelector('[data-view="audit"] .count')?.textContent ?? null;
      const settled = async () => {
        for (let i = 0; i < 10; i++) {
          await vi.advanceTimersByTimeAsync(20);
          flushSync();
        }
      };
      await settled();
      expect(count()).toBe('1');
      const before = strengthMemo.estimates;
      strengthMemo.clear();
      await settled();
      expect([strengthMemo.estimates - before, count()]).toEqual([2, '1']);
    } finally {
      restore();
    }
  });
});
