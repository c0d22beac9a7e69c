// What the root shows for the current screen: the flags it derives from the
// navigation and the layout, kept apart from the component so tests call them directly.

import type { Screen } from './stores/nav';

export interface RootFlags {
  /** The entry form is mounted: on `new`/`edit`, and kept under the generator opened from them. */
  entryEditorActive: boolean;
  entryEditorMode: 'new' | 'edit';
  /** The login screen is mounted: on `login`, and kept under the generator opened from it. */
  loginActive: boolean;
  generatorShown: boolean;
  /** The generator sits in a modal box over the window rather than full screen. */
  generatorInModal: boolean;
}

const editorScreens: ReadonlySet<Screen | null> = new Set<Screen | null>(['new', 'edit']);

export function rootFlags(screen: Screen, previous: Screen | null, usesShell: boolean): RootFlags {
  const generatorShown = screen === 'gen';
  return {
    entryEditorActive: editorScreens.has(screen) || (generatorShown && editorScreens.has(previous)),
    entryEditorMode: screen === 'edit' || previous === 'edit' ? 'edit' : 'new',
    loginActive: screen === 'login' || (generatorShown && previous === 'login'),
    generatorShown,
    generatorInModal: generatorShown && usesShell && previous !== 'login',
  };
}

/** Screens that show the placeholder with a way back until they are built. */
export const placeholderScreens: ReadonlySet<Screen> = new Set<Screen>(['settings', 'notes', 'new-note']);
