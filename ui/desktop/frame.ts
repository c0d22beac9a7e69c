// The desktop frame's rules: which records a view shows, the sidebar counts,
// which pane fills the right side, and the steps that keep the frame's view
// and selection in line with the navigation. Plain functions over plain
// state, so tests call them with a real navigation store.
//
// A vault may hold ten thousand entries: every list and count here is at
// most one pass over the records, nothing is sorted per row, and a change of
// a few records (an edit, a pin) updates the counts without a pass.

import type { NavItem, PickPassword, Screen } from '../stores/nav.svelte';
import { noteFormScreens, noteSessionKey } from '../lib/model/noteForm';
import { filterNotes, type NoteCategoryFilter } from '../lib/model/noteGroups';
import { LastList, replacedAt } from '../lib/model/listMemo';

export type FrameView = string;
export type ViewKind = 'entries' | 'notes';

export const CATEGORY_PREFIX = 'category:';
export const NOTES_PREFIX = 'notes:';
export const NOTES_CATEGORY_PREFIX = 'notes:category:';
/** How many entries the "recent" view holds. */
export const RECENT_COUNT = 6;

export function viewKind(view: FrameView): ViewKind {
  return view.startsWith(NOTES_PREFIX) ? 'notes' : 'entries';
}

/** The view a new frame starts with, from the screen it is created on. */
export function initialView(screen: Screen): FrameView {
  switch (screen) {
    case 'settings':
      return 'settings';
    case 'audit':
      return 'audit';
    case 'notes':
    case 'note-detail':
    case 'new-note':
    case 'edit-note':
      return 'notes:all';
    default:
      return 'all';
  }
}

/** What the frame reads of an entry; absent fields count as empty. */
export interface FrameEntry {
  readonly id: string;
  readonly name: string;
  readonly user?: string;
  readonly url?: string;
  readonly password?: string;
  readonly strength?: string;
  readonly fav?: boolean;
  readonly cat?: string | null;
  readonly used?: number;
}

export interface FrameNote {
  readonly id: string;
  readonly title: string;
  readonly cat?: string | null;
}

export const hasNoCat = (item: { cat?: string | null }) => item.cat === null || item.cat === undefined;

/** Stored strength says "weak" or "mid" for a non-empty password. */
export function needsReview(entry: FrameEntry): boolean {
  return !!entry.password && entry.strength !== 'good';
}

/**
 * The ids of the six entries used last, as a stable sort by `used`, newest
 * first, would give them (equal times keep the stored order). One pass with
 * a six-place insertion list.
 */
export function recentIds(entries: readonly FrameEntry[], count = RECENT_COUNT): Set<string> {
  const top: FrameEntry[] = [];
  const usedOf = (e: FrameEntry) => e.used ?? 0;
  for (const e of entries) {
    const used = usedOf(e);
    if (top.length === count && used <= usedOf(top[count - 1])) continue;
    // After every kept entry used at the same time or later: the stored order breaks ties.
    let at = top.length;
    while (at > 0 && usedOf(top[at - 1]) < used) at--;
    top.splice(at, 0, e);
    if (top.length > count) top.pop();
  }
  return new Set(top.map((e) => e.id));
}

/** The note column's category filter for a view: null for every note. */
function noteCategoryOf(view: FrameView): NoteCategoryFilter {
  return view.startsWith(NOTES_CATEGORY_PREFIX) ? view.slice(NOTES_CATEGORY_PREFIX.length) : null;
}

/** The notes of a view, in stored order, then those matching the query. */
export function notesOfView<N extends FrameNote>(notes: readonly N[], view: FrameView, query: string): readonly N[] {
  return filterNotes(notes, noteCategoryOf(view), query);
}

export interface EntryCounts {
  all: number;
  fav: number;
  recent: number;
  weak: number;
  uncategorized: number;
}

export interface FrameCounts {
  counts: EntryCounts;
  categoryCounts: Map<string, number>;
  noteCounts: { all: number; uncategorized: number };
  noteCategoryCounts: Map<string, number>;
}

type EntryFigures = Pick<FrameCounts, 'counts' | 'categoryCounts'>;

/** Adds (`by` 1) or takes away (-1) what one entry counts for. */
function tally(figures: EntryFigures, e: FrameEntry, by: 1 | -1): void {
  const { counts, categoryCounts } = figures;
  if (e.fav === true) counts.fav += by;
  if (needsReview(e)) counts.weak += by;
  if (hasNoCat(e)) counts.uncategorized += by;
  else {
    const n = (categoryCounts.get(e.cat!) ?? 0) + by;
    if (n === 0) categoryCounts.delete(e.cat!);
    else categoryCounts.set(e.cat!, n);
  }
}

function countEntries(entries: readonly FrameEntry[]): EntryFigures {
  const figures: EntryFigures = {
    counts: { all: entries.length, fav: 0, recent: Math.min(RECENT_COUNT, entries.length), weak: 0, uncategorized: 0 },
    categoryCounts: new Map(),
  };
  for (const e of entries) tally(figures, e, 1);
  return figures;
}

const counted = new WeakMap<readonly FrameEntry[], EntryFigures>();
const lastCounted = new LastList<readonly FrameEntry[]>();

/** Kept per list; a list that replaces a few records of the last one is counted from its figures. */
export function entryCounts(entries: readonly FrameEntry[]): EntryFigures {
  let figures = counted.get(entries);
  if (!figures) {
    const prev = lastCounted.get();
    const before = prev && counted.get(prev);
    const at = prev && before ? replacedAt(prev, entries) : null;
    if (prev && before && at) {
      figures = { counts: { ...before.counts }, categoryCounts: new Map(before.categoryCounts) };
      for (const i of at) {
        tally(figures, prev[i], -1);
        tally(figures, entries[i], 1);
      }
    } else figures = countEntries(entries);
    counted.set(entries, figures);
  }
  lastCounted.set(entries);
  return figures;
}

export function noteCounts(notes: readonly FrameNote[]): Pick<FrameCounts, 'noteCounts' | 'noteCategoryCounts'> {
  const counts = { all: notes.length, uncategorized: 0 };
  const noteCategoryCounts = new Map<string, number>();
  for (const n of notes) {
    if (hasNoCat(n)) counts.uncategorized++;
    else noteCategoryCounts.set(n.cat!, (noteCategoryCounts.get(n.cat!) ?? 0) + 1);
  }
  return { noteCounts: counts, noteCategoryCounts };
}

export function frameCounts(entries: readonly FrameEntry[], notes: readonly FrameNote[]): FrameCounts {
  return { ...entryCounts(entries), ...noteCounts(notes) };
}

// ---- forms ----

export type FormMode = 'new' | 'edit' | null;

export function entryFormMode(screen: Screen, previous: Screen | null): FormMode {
  if (screen === 'new' || (screen === 'gen' && previous === 'new')) return 'new';
  if (screen === 'edit' || (screen === 'gen' && previous === 'edit')) return 'edit';
  return null;
}

/** On `new` or `edit`, or on the generator entered from one of them. */
export function entryFormActive(screen: Screen, previous: Screen | null): boolean {
  return entryFormMode(screen, previous) !== null;
}

export function noteFormMode(screen: Screen): FormMode {
  if (!noteFormScreens.has(screen)) return null;
  return screen === 'edit-note' ? 'edit' : 'new';
}

export function noteFormActive(screen: Screen): boolean {
  return noteFormMode(screen) !== null;
}

/** Either form is open (the generator over an entry form counts). */
export function formActive(screen: Screen, previous: Screen | null): boolean {
  return entryFormActive(screen, previous) || noteFormActive(screen);
}

/**
 * The form session of the entry form the navigation shows now, or null: one
 * for a new entry, one per edited entry id.
 */
export function entryFormKey(screen: Screen, previous: Screen | null, item: NavItem | null): string | null {
  const mode = entryFormMode(screen, previous);
  if (mode === 'edit' && item) return `entry:edit:${item.id}`;
  return mode === null ? null : 'entry:new';
}

export function noteFormKey(screen: Screen, item: NavItem | null): string | null {
  const mode = noteFormMode(screen);
  if (mode === null) return null;
  return mode === 'edit' && item ? noteSessionKey('edit', item.id) : noteSessionKey('new', null);
}

// ---- the right-hand pane ----

export type RightPane = 'entry-form' | 'note-form' | 'settings' | 'audit' | 'note-detail' | 'notes-overview' | 'entry-detail' | 'overview';

export interface PaneInputs {
  entryFormActive: boolean;
  noteFormActive: boolean;
  view: FrameView;
  hasSelectedNote: boolean;
  hasSelectedEntry: boolean;
}

/** First match wins. */
export function rightPane(p: PaneInputs): RightPane {
  if (p.entryFormActive) return 'entry-form';
  if (p.noteFormActive) return 'note-form';
  if (p.view === 'settings') return 'settings';
  if (p.view === 'audit') return 'audit';
  if (viewKind(p.view) === 'notes') return p.hasSelectedNote ? 'note-detail' : 'notes-overview';
  return p.hasSelectedEntry ? 'entry-detail' : 'overview';
}

// ---- steps on the frame and the navigation ----

/** The frame's own state; the component holds it as reactive state. */
export interface FrameState {
  view: FrameView;
  query: string;
  selectedId: string | null;
  sidebarOpen: boolean;
  paletteOpen: boolean;
  drawerOpen: boolean;
}

export function newFrameState(screen: Screen): FrameState {
  return { view: initialView(screen), query: '', selectedId: null, sidebarOpen: false, paletteOpen: false, drawerOpen: false };
}

/** The parts of the navigation store the frame uses. */
export interface FrameNav {
  readonly screen: Screen;
  readonly item: NavItem | null;
  readonly previousScreen: Screen | null;
  readonly formPickPwd: PickPassword | null;
  go(screen: Screen, item?: NavItem | null, options?: { replace?: boolean }): void;
  back(): Promise<boolean>;
  openGenerator(pick: PickPassword | null): void;
}

/** The records the frame looks up. */
export interface FrameRecords {
  readonly unlocked: boolean;
  hasEntry(id: string): boolean;
  hasNote(id: string): boolean;
}

/** An open form is left first through its discard guard; false when it stays. */
async function leaveForm(nav: FrameNav): Promise<boolean> {
  if (!formActive(nav.screen, nav.previousScreen)) return true;
  return nav.back();
}

export async function setView(frame: FrameState, nav: FrameNav, view: FrameView): Promise<boolean> {
  if (!(await leaveForm(nav))) return false;
  const wasNotes = viewKind(frame.view) === 'notes';
  const isNotes = viewKind(view) === 'notes';
  frame.view = view;
  if (wasNotes !== isNotes) frame.query = '';
  frame.selectedId = null;
  if (view === 'audit' || view === 'settings') {
    if (nav.screen !== view) nav.go(view);
    return true;
  }
  if (!wasNotes && isNotes) {
    if (nav.screen !== 'notes') nav.go('notes');
  } else if (wasNotes && !isNotes) {
    if (nav.screen !== 'home' && nav.screen !== 'list' && nav.screen !== 'detail') nav.go('home');
  } else if (nav.screen === 'settings' || nav.screen === 'audit') {
    nav.go('home');
  }
  return true;
}

export async function selectEntry(frame: FrameState, nav: FrameNav, entry: NavItem): Promise<boolean> {
  if (!(await leaveForm(nav))) return false;
  frame.selectedId = entry.id;
  if (!(nav.screen === 'detail' && nav.item?.id === entry.id)) nav.go('detail', entry);
  if (frame.view === 'audit' || frame.view === 'settings') frame.view = 'all';
  return true;
}

export async function selectNote(frame: FrameState, nav: FrameNav, note: NavItem): Promise<boolean> {
  if (!(await leaveForm(nav))) return false;
  frame.selectedId = note.id;
  if (!(nav.screen === 'note-detail' && nav.item?.id === note.id)) nav.go('note-detail', note);
  return true;
}

/** A note picked in the palette: the notes view first, so the note is in the list. */
export async function pickNote(frame: FrameState, nav: FrameNav, note: NavItem): Promise<boolean> {
  if (frame.view !== 'notes:all' && !(await setView(frame, nav, 'notes:all'))) return false;
  return selectNote(frame, nav, note);
}

/**
 * Goes to a screen from wherever the navigation is: an open form is left
 * first (through its guard), so Back from there never reopens a discarded form.
 */
export async function goLeavingForm(nav: FrameNav, screen: Screen): Promise<boolean> {
  if (!(await leaveForm(nav))) return false;
  nav.go(screen);
  return true;
}

export function newEntry(nav: FrameNav): Promise<boolean> {
  return goLeavingForm(nav, 'new');
}

export function newNote(nav: FrameNav): Promise<boolean> {
  return goLeavingForm(nav, 'new-note');
}

/** Edits the selected record of the view's kind; false when none is selected. */
export function editSelected(frame: FrameState, nav: FrameNav, selected: NavItem | null): boolean {
  if (!selected) return false;
  nav.go(viewKind(frame.view) === 'notes' ? 'edit-note' : 'edit', selected);
  return true;
}

/**
 * The generator: over a mounted entry form, the generator screen with that
 * form's pick function (the password goes into the form); else the drawer.
 */
export function toggleGenerator(frame: FrameState, nav: FrameNav): void {
  if (nav.screen === 'gen') return;
  const pick = nav.formPickPwd;
  if (pick) {
    frame.drawerOpen = false;
    nav.openGenerator(pick);
    return;
  }
  frame.drawerOpen = !frame.drawerOpen;
}

/**
 * Brings the frame in line with the navigation and the records after any
 * change of either. A record shown by the navigation that the store no longer
 * holds (deleted in a pane, removed by a sync) is never selected: the frame
 * goes to the list of its kind instead, so no screen is left showing nothing.
 */
export function keepInStep(frame: FrameState, nav: FrameNav, records: FrameRecords, compact: boolean): void {
  if (!compact && frame.sidebarOpen) frame.sidebarOpen = false;
  if (!records.unlocked) return;
  const kind = viewKind(frame.view);
  if (frame.selectedId !== null) {
    const held = kind === 'notes' ? records.hasNote(frame.selectedId) : records.hasEntry(frame.selectedId);
    if (!held) frame.selectedId = null;
  }
  const screen = nav.screen;
  const item = nav.item;
  if (screen === 'detail' && item) {
    if (!records.hasEntry(item.id)) {
      frame.selectedId = null;
      nav.go('home', null, { replace: true });
    } else {
      if (frame.selectedId !== item.id) frame.selectedId = item.id;
      if (kind !== 'entries') frame.view = 'all';
      return;
    }
  } else if (screen === 'note-detail' && item) {
    if (!records.hasNote(item.id)) {
      frame.selectedId = null;
      nav.go('notes', null, { replace: true });
    } else {
      if (frame.selectedId !== item.id) frame.selectedId = item.id;
      if (kind !== 'notes') frame.view = 'notes:all';
      return;
    }
  }
  const now = nav.screen;
  const view = frame.view;
  if ((now === 'settings' || now === 'audit') && view !== now) {
    frame.view = now;
    frame.selectedId = null;
  } else if (now === 'notes' && viewKind(view) !== 'notes') {
    frame.view = 'notes:all';
    frame.selectedId = null;
  } else if (now === 'list' && viewKind(view) === 'notes') {
    frame.view = 'all';
    frame.selectedId = null;
  } else if (now === 'home' && (view === 'settings' || view === 'audit')) {
    frame.view = 'all';
  }
}

// ---- keyboard shortcuts ----

export type ShortcutAction = 'close-sidebar' | 'palette' | 'generator' | 'edit-entry' | 'edit-note';

export interface ShortcutKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

export interface ShortcutContext {
  sidebarOpen: boolean;
  unlocked: boolean;
  screen: Screen;
  formActive: boolean;
  kind: ViewKind;
  hasSelectedEntry: boolean;
  hasSelectedNote: boolean;
}

export interface ShortcutDecision {
  action: ShortcutAction | null;
  /** The web view's own action for the key is suppressed. */
  prevent: boolean;
}

const none: ShortcutDecision = { action: null, prevent: false };

/** Ctrl or Command (either, on every platform) with K, G or E; Escape for the drawer. Plain keys never act. */
export function shortcutFor(e: ShortcutKey, c: ShortcutContext): ShortcutDecision {
  if (e.repeat) return none;
  if (e.key === 'Escape' && c.sidebarOpen) return { action: 'close-sidebar', prevent: false };
  if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || !c.unlocked) return none;
  switch (e.key.toLowerCase()) {
    case 'k':
      return { action: 'palette', prevent: true };
    case 'g':
      return { action: c.screen === 'gen' ? null : 'generator', prevent: true };
    case 'e':
      if (c.formActive) return none;
      if (c.kind === 'entries' && c.hasSelectedEntry) return { action: 'edit-entry', prevent: true };
      if (c.kind === 'notes' && c.hasSelectedNote) return { action: 'edit-note', prevent: true };
      return none;
    default:
      return none;
  }
}
