import { describe, expect, it } from 'vitest';
import { rootFlags } from './rootLayout';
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
