// What the root shows for the current screen: the flags it derives from the
// navigation and the layout, kept apart from the component so tests call them directly.

import { entryFormMode, noteFormMode } from './desktop/frame';
import type { Screen } from './stores/nav.svelte';

export interface RootFlags {
  /** The entry form is mounted: on `new`/`edit`, and kept under the generator opened from them. */
  entryEditorActive: boolean;
  entryEditorMode: 'new' | 'edit';
  noteEditorActive: boolean;
  noteEditorMode: 'new' | 'edit';
  /** The login screen is mounted: on `login`, and kept under the generator opened from it. */
  loginActive: boolean;
  /** The master-password form is mounted: on `master`, and kept under the generator opened from it. */
  masterActive: boolean;
  generatorShown: boolean;
  /** The generator sits in a modal box over the window rather than full screen. */
  generatorInModal: boolean;
  /** What the main block shows: the desktop frame, a centred card, or the full-screen switch. */
  main: 'frame' | 'card' | 'full';
}

/** The screens the desktop frame shows in the shell layout (besides the editors). */
export const frameScreens: ReadonlySet<Screen> = new Set<Screen>(['home', 'list', 'detail', 'settings', 'audit', 'notes', 'note-detail']);

/** The screens shown in a centred card in the shell layout. */
export const cardScreens: ReadonlySet<Screen> = new Set<Screen>([
  'sync',
  'merge',
  'export',
  'help',
  'privacy',
  'categories',
  'accessibility',
]);

export function rootFlags(screen: Screen, previous: Screen | null, usesShell: boolean): RootFlags {
  const generatorShown = screen === 'gen';
  const entryMode = entryFormMode(screen, previous);
  const noteMode = noteFormMode(screen);
  const entryEditorActive = entryMode !== null;
  const noteEditorActive = noteMode !== null;
  let main: RootFlags['main'] = 'full';
  if (usesShell && (frameScreens.has(screen) || entryEditorActive || noteEditorActive)) main = 'frame';
  else if (usesShell && cardScreens.has(screen)) main = 'card';
  return {
    entryEditorActive,
    entryEditorMode: entryMode ?? 'new',
    noteEditorActive,
    noteEditorMode: noteMode ?? 'new',
    loginActive: screen === 'login' || (generatorShown && previous === 'login'),
    masterActive: screen === 'master' || (generatorShown && previous === 'master'),
    generatorShown,
    generatorInModal: generatorShown && usesShell && previous !== 'login',
    main,
  };
}
