import { afterEach, describe, expect, it } from 'vitest';
import { keepsPosition, rootFlags, ScreenPositions } from './rootLayout';
import { screens, type Screen } from './stores/nav.svelte';

describe('rootFlags', () => {
  it.each<[Screen, Screen | null, boolean, Partial<ReturnType<typeof rootFlags>>]>([
    // screen, previous, shell layout → flags
    ['new', null, false, { entryEditorActive: true, entryEditorMode: 'new', generatorShown: false, generatorInModal: false, main: 'full' }],
    ['edit', 'detail', false, { entryEditorActive: true, entryEditorMode: 'edit' }],
    ['gen', 'new', false, { entryEditorActive: true, entryEditorMode: 'new', generatorShown: true, generatorInModal: false, main: 'full' }],
    [
      'gen',
      'edit',
      true,
      { entryEditorActive: true, entryEditorMode: 'edit', generatorShown: true, generatorInModal: true, main: 'frame' },
    ],
    ['gen', 'home', false, { entryEditorActive: false, loginActive: false, generatorShown: true, generatorInModal: false }],
    ['gen', 'home', true, { entryEditorActive: false, generatorInModal: true, main: 'full' }],
    ['gen', 'login', true, { loginActive: true, entryEditorActive: false, generatorShown: true, generatorInModal: false }],
    ['login', null, true, { loginActive: true, generatorShown: false, main: 'full' }],
    ['master', 'settings', true, { masterActive: true, main: 'full' }],
    ['gen', 'master', true, { masterActive: true, generatorShown: true, generatorInModal: true }],
    ['gen', 'master', false, { masterActive: true, generatorShown: true, generatorInModal: false }],
    ['gen', 'home', true, { masterActive: false }],
    ['detail', null, false, { entryEditorActive: false, loginActive: false, generatorShown: false }],
    ['new-note', null, false, { noteEditorActive: true, noteEditorMode: 'new', main: 'full' }],
    ['edit-note', null, true, { noteEditorActive: true, noteEditorMode: 'edit', main: 'frame' }],
    ['note-detail', null, true, { noteEditorActive: false, main: 'frame' }],
  ])('%s after %s (shell %s)', (screen, previous, shell, expected) => {
    expect(rootFlags(screen, previous, shell)).toMatchObject(expected);
  });

  it('the shell layout: the frame, a centred card or full screen, per screen', () => {
    const by = (main: string) => screens.filter((s) => rootFlags(s, null, true).main === main);
    expect(by('frame')).toEqual([
      'home',
      'list',
      'detail',
      'new',
      'edit',
      'settings',
      'audit',
      'notes',
      'note-detail',
      'new-note',
      'edit-note',
    ]);
    expect(by('card')).toEqual(['sync', 'merge', 'export', 'help', 'privacy', 'categories', 'accessibility']);
    expect(by('full')).toEqual(['splash', 'onboarding', 'login', 'gen', 'master']);
    expect(screens.filter((s) => rootFlags(s, null, false).main !== 'full')).toEqual([]);
  });
});

describe('ScreenPositions', () => {
  // A page scrolled down with a screen's scrolling part and the frame's list column scrolled too.
  function scrolledPage() {
    document.body.innerHTML =
      '<div class="screen"><div class="screen-scroll"></div></div><div class="ds-list-col"><div class="ds-list-scroll"></div></div>';
    const [screen, inner, list] = ['.screen', '.screen-scroll', '.ds-list-scroll'].map((css) => document.querySelector<HTMLElement>(css)!);
    const page = document.scrollingElement as HTMLElement;
    for (const el of [page, screen, inner, list]) el.scrollTop = 300;
    return { page, screen, inner, list };
  }

  afterEach(() => document.body.replaceChildren());

  it.each<[string, Screen, Screen, number, number]>([
    // what, from, to, depth before, depth after
    ['a step forward', 'settings', 'help', 1, 2],
    ['a save that replaces the editor with the detail', 'edit', 'detail', 3, 3],
    ['a step back to a screen that is not a list', 'help', 'settings', 2, 1],
  ])('%s starts the new screen at its top', (_, from, to, before, after) => {
    const positions = new ScreenPositions(from, null, before);
    const { page, screen, inner, list } = scrolledPage();
    positions.switched(document, to, null, after);
    expect([page.scrollTop, screen.scrollTop, inner.scrollTop]).toEqual([0, 0, 0]);
    expect(list.scrollTop).toBe(300);
  });

  it('another record on the same screen starts at its top; the same record stays where it is', () => {
    const [a, b] = [{ id: 'a' }, { id: 'b' }];
    const positions = new ScreenPositions('detail', a, 1);
    const first = scrolledPage();
    positions.switched(document, 'detail', b, 1);
    expect(first.page.scrollTop).toBe(0);
    const second = scrolledPage();
    positions.switched(document, 'detail', b, 1);
    expect(second.page.scrollTop).toBe(300);
  });

  it.each<Screen>(['list', 'notes'])('a step back to the %s keeps its position', (to) => {
    const positions = new ScreenPositions('detail', null, 2);
    const { page, inner } = scrolledPage();
    positions.switched(document, to, null, 1);
    expect([page.scrollTop, inner.scrollTop]).toEqual([300, 300]);
  });

  it('the generator opens at its top and the form under it comes back where it was', () => {
    const positions = new ScreenPositions('edit', null, 1);
    const { page, inner } = scrolledPage();
    positions.switched(document, 'gen', null, 2);
    expect([page.scrollTop, inner.scrollTop]).toEqual([0, 300]);
    positions.switched(document, 'edit', null, 1);
    expect(page.scrollTop).toBe(300);
  });
});

describe('keepsPosition', () => {
  it('only a step back to a list or out of the generator keeps the position', () => {
    expect(keepsPosition('list', 'detail', true)).toBe(true);
    expect(keepsPosition('list', 'home', false)).toBe(false);
    expect(keepsPosition('new', 'gen', true)).toBe(true);
    expect(keepsPosition('settings', 'help', true)).toBe(false);
  });
});
