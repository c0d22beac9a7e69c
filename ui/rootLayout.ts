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

/**
 * Where the shell layout puts a screen: in the desktop frame or in a centred
 * card. The editors join the frame by their form mode; the rest are full size.
 */
const shellPlace: Partial<Record<Screen, 'frame' | 'card'>> = {
  home: 'frame',
  list: 'frame',
  detail: 'frame',
  settings: 'frame',
  audit: 'frame',
  notes: 'frame',
  'note-detail': 'frame',
  sync: 'card',
  merge: 'card',
  export: 'card',
  help: 'card',
  privacy: 'card',
  categories: 'card',
  accessibility: 'card',
};

export function rootFlags(screen: Screen, previous: Screen | null, usesShell: boolean): RootFlags {
  const generatorShown = screen === 'gen';
  const entryMode = entryFormMode(screen, previous);
  const noteMode = noteFormMode(screen);
  const entryEditorActive = entryMode !== null;
  const noteEditorActive = noteMode !== null;
  let main: RootFlags['main'] = 'full';
  if (usesShell && (shellPlace[screen] === 'frame' || entryEditorActive || noteEditorActive)) main = 'frame';
  else if (usesShell && shellPlace[screen] === 'card') main = 'card';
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

/**
 * What scrolls with a screen: the page itself and the screens' own scrolling
 * parts. The frame's sidebar and list column are not among them: they stay
 * while the pane beside them changes.
 */
export const screenScrollers = '.screen, .screen-scroll, .ds-detail-scroll, .ds-form-col, .ds-center-card';

/**
 * Whether a screen change keeps the scroll position rather than starting the
 * new screen at its top: only a step back to a list, or out of the generator
 * to the form kept under it, returns to where the user was.
 */
export function keepsPosition(to: Screen, from: Screen | null, steppedBack: boolean): boolean {
  return steppedBack && (to === 'list' || to === 'notes' || from === 'gen');
}

/**
 * Follows the root's screen switch and starts each new screen at its top.
 * The page's position under the generator is kept, so the form it was opened
 * from comes back where it was.
 */
export class ScreenPositions {
  #screen: Screen;
  #item: unknown;
  #depth: number;
  #underGenerator = 0;

  constructor(screen: Screen, item: unknown, depth: number) {
    this.#screen = screen;
    this.#item = item;
    this.#depth = depth;
  }

  /** Called once the switch to `screen` is drawn; `depth` is the back stack's. */
  switched(doc: Document, screen: Screen, item: unknown, depth: number): void {
    const from = this.#screen;
    const steppedBack = depth < this.#depth;
    const changed = screen !== from || item !== this.#item;
    this.#screen = screen;
    this.#item = item;
    this.#depth = depth;
    if (!changed) return;
    const page = doc.scrollingElement;
    if (screen === 'gen' && page) this.#underGenerator = page.scrollTop;
    if (keepsPosition(screen, from, steppedBack)) {
      if (from === 'gen' && page) page.scrollTop = this.#underGenerator;
      return;
    }
    if (page) page.scrollTop = 0;
    // The generator is drawn afresh over the form it was opened from, which keeps its place.
    if (screen === 'gen') return;
    for (const el of doc.querySelectorAll<HTMLElement>(screenScrollers)) {
      if (el.scrollTop !== 0) el.scrollTop = 0;
    }
  }
}
