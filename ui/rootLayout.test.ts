import { describe, expect, it } from 'vitest';
import { rootFlags } from './rootLayout';
import type { Screen } from './stores/nav';

describe('rootFlags', () => {
  it.each<[Screen, Screen | null, boolean, Partial<ReturnType<typeof rootFlags>>]>([
    // screen, previous, shell layout → flags
    ['new', null, false, { entryEditorActive: true, entryEditorMode: 'new', generatorShown: false, generatorInModal: false }],
    ['edit', 'detail', false, { entryEditorActive: true, entryEditorMode: 'edit' }],
    ['gen', 'new', false, { entryEditorActive: true, entryEditorMode: 'new', generatorShown: true, generatorInModal: false }],
    ['gen', 'edit', true, { entryEditorActive: true, entryEditorMode: 'edit', generatorShown: true, generatorInModal: true }],
    ['gen', 'home', false, { entryEditorActive: false, loginActive: false, generatorShown: true, generatorInModal: false }],
    ['gen', 'home', true, { entryEditorActive: false, generatorInModal: true }],
    ['gen', 'login', true, { loginActive: true, entryEditorActive: false, generatorShown: true, generatorInModal: false }],
    ['login', null, true, { loginActive: true, generatorShown: false }],
    ['detail', null, false, { entryEditorActive: false, loginActive: false, generatorShown: false }],
  ])('%s after %s (shell %s)', (screen, previous, shell, expected) => {
    expect(rootFlags(screen, previous, shell)).toMatchObject(expected);
  });
});
