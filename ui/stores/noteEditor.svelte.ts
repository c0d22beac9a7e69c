// The note editor's life, shared by the full-screen editor and the frame's
// editor pane: its values live in a form session, so the pane and the screen
// swapping at the layout threshold keep what was typed; its back guard asks
// before dropping changes; its save stores the note and opens it.

import { untrack } from 'svelte';
import {
  noteFormCanSave,
  noteFormChanged,
  noteFormScreens,
  noteFormStart,
  noteSessionKey,
  type NoteForm,
  type NoteFormMode,
} from '../lib/model/noteForm';
import { askDialog, type AskDialogOptions } from '../lib/platform/shell';
import { askToDiscard } from '../lib/platform/discardQuestion';
import { formSessions, type FormSessions } from './formSessions.svelte';
import { navStore, type NavStore } from './nav.svelte';
import { vaultStore } from './vault.svelte';
import { type NewNote, type StoredNote } from '../lib/model/vault';

export interface NoteEditorDeps {
  nav: Pick<NavStore, 'screen' | 'item' | 'go' | 'registerBackGuard'>;
  vault: {
    findNote(id: string): StoredNote | undefined;
    createNote(fields: NewNote): string | null;
    updateNote(id: string, patch: NewNote): void;
  };
  sessions: Pick<FormSessions, 'open' | 'close'>;
  ask: (message: string, options: AskDialogOptions) => Promise<boolean>;
}

const defaults = (): NoteEditorDeps => ({ nav: navStore, vault: vaultStore, sessions: formSessions, ask: askDialog });

export class NoteEditor {
  readonly mode: NoteFormMode;
  readonly noteId: string | null;
  /** The values the form opened with; the discard test compares with these. */
  readonly start: NoteForm;
  /** The live values the fields edit. */
  readonly form: NoteForm;
  readonly key: string;
  #deps: NoteEditorDeps;
  #saving = $state(false);

  /** Reads the navigation once: the root keys each editor by the edited note. */
  constructor(deps: Partial<NoteEditorDeps> = {}) {
    this.#deps = { ...defaults(), ...deps };
    const { nav, sessions } = this.#deps;
    const opened = untrack(() => noteFormStart(nav.screen, nav.item as StoredNote | null));
    this.mode = opened.mode;
    this.noteId = opened.noteId;
    this.key = noteSessionKey(opened.mode, opened.noteId);
    const session = sessions.open<NoteForm>(this.key, () => ({ start: opened.start, values: { ...opened.start } }));
    this.start = session.start;
    this.form = session.values;
  }

  get saving(): boolean {
    return this.#saving;
  }

  get canSave(): boolean {
    return noteFormCanSave(this.form);
  }

  get changed(): boolean {
    return noteFormChanged(this.start, this.form, this.#saving);
  }

  allowLeaving = async (): Promise<boolean> => {
    if (!noteFormScreens.has(this.#deps.nav.screen) || !this.changed) return true;
    return askToDiscard('notes.discardBody', 'notes.discardTitle', this.#deps.ask);
  };

  /** Registers the back guard while the form is shown; the answer ends both. */
  attach(): () => void {
    const removeGuard = untrack(() => this.#deps.nav.registerBackGuard(this.allowLeaving));
    return () => {
      removeGuard();
      // Still on the form: only the component goes (the layout swapped), the values stay.
      const keep = !this.#saving && noteFormScreens.has(this.#deps.nav.screen);
      this.#deps.sessions.close(this.key, keep);
    };
  }

  save(): void {
    if (!this.canSave || this.#saving) return;
    const { nav, vault } = this.#deps;
    this.#saving = true;
    const fields = { title: this.form.title.trim(), text: this.form.text, cat: this.form.cat };
    try {
      let id: string | null;
      if (this.mode === 'edit' && this.noteId !== null) {
        vault.updateNote(this.noteId, fields);
        id = this.noteId;
      } else {
        id = vault.createNote(fields);
        if (id === null) {
          this.#saving = false;
          return;
        }
      }
      const note = vault.findNote(id);
      if (note) nav.go('note-detail', note, { replace: true });
      else nav.go('notes', null, { replace: true });
    } catch (e) {
      console.error('saving the note failed', e);
      this.#saving = false;
    }
  }
}
