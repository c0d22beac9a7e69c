// The note form as plain data: what it starts from, whether it changed, and
// the key its typed values are kept under while the form is open.

import type { Note } from './records';

export interface NoteForm {
  title: string;
  text: string;
  cat: string | null;
}

export type NoteFormMode = 'new' | 'edit';

export const noteFormScreens: ReadonlySet<string> = new Set(['new-note', 'edit-note']);

export interface NoteFormStart {
  mode: NoteFormMode;
  /** The edited note's id; null for a new note. */
  noteId: string | null;
  start: NoteForm;
}

type Source = Readonly<Partial<Pick<Note, 'id' | 'title' | 'text' | 'cat'>>>;

/** Mode and starting values from the navigation at the moment the form is created. */
export function noteFormStart(screen: string, item: Source | null | undefined): NoteFormStart {
  const note = screen === 'edit-note' && item && typeof item.id === 'string' ? item : null;
  return {
    mode: note ? 'edit' : 'new',
    noteId: note?.id ?? null,
    start: { title: note?.title ?? '', text: note?.text ?? '', cat: note?.cat ?? null },
  };
}

/** Blanks around the title do not count; every character of the text does. */
export function noteFormChanged(start: NoteForm, now: NoteForm, savingBegun: boolean): boolean {
  if (savingBegun) return false;
  return now.title.trim() !== start.title.trim() || now.text !== start.text || now.cat !== start.cat;
}

export function noteFormCanSave(form: NoteForm): boolean {
  return form.title.trim() !== '';
}

export function noteSessionKey(mode: NoteFormMode, noteId: string | null): string {
  return mode === 'edit' ? `note:edit:${noteId}` : 'note:new';
}
