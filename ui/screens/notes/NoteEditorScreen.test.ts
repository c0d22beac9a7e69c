import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';
// Steps back directly, without a window history in between.
vi.mock('../../stores/nav.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/nav.svelte')>();
  return { ...real, navStore: new real.NavStore(null) };
});

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { button, click, type } from '../../testing/screen';
import { unlockWith } from '../../testing/unlock';
import type { Note } from '../../lib/model/records';
import { formSessions } from '../../stores/formSessions.svelte';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { newVaultPayload } from '../../lib/model/vault';
import NoteEditorPane from '../../desktop/NoteEditorPane.svelte';
import NoteEditorScreen from './NoteEditorScreen.svelte';

const bank: Note = { id: 'n1', title: 'Bank', text: 'PIN 1234', cat: 'c1', created: 1, used: 2 };
const wifi: Note = { id: 'n2', title: 'Wifi', text: 'pass', cat: null, created: 1, used: 2 };

let native: Fake;
const mounted: ReturnType<typeof mount>[] = [];

beforeEach(async () => {
  native = new Fake();
  fake.current = native;
  const payload = newVaultPayload();
  payload.notes = [structuredClone(bank), structuredClone(wifi)];
  payload.settings.categories = [{ id: 'c1', label: 'Money', color: 'cat-green' }];
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  await unlockWith(native, payload);
  navStore.go('home', null, { replace: true });
  formSessions.clear();
});

afterEach(async () => {
  for (const app of mounted.splice(0)) unmount(app);
  document.body.replaceChildren();
  formSessions.clear();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.restoreAllMocks();
});

type Editor = typeof NoteEditorScreen | typeof NoteEditorPane;

function mountEditor(component: Editor) {
  const target = document.body.appendChild(document.createElement('div'));
  const app = mount(component, { target });
  mounted.push(app);
  flushSync();
  const title = target.querySelector<HTMLInputElement>('.note-title-input')!;
  const text = target.querySelector<HTMLTextAreaElement>('.note-text-input')!;
  return { target, app, title, text };
}

function open(screen: 'new-note' | 'edit-note', component: Editor = NoteEditorScreen, note?: Note) {
  navStore.go('notes');
  if (note) navStore.go('note-detail', vaultStore.findNote(note.id)!);
  navStore.go(screen, note ? vaultStore.findNote(note.id)! : null);
  return mountEditor(component);
}

function close(app: ReturnType<typeof mount>) {
  mounted.splice(mounted.indexOf(app), 1);
  unmount(app);
  flushSync();
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
};

const questions = () => native.of('shell:dialog|message');

describe('note editor: the form', () => {
  it('keeps Save disabled on a blank title, shows "Untitled note" and stores the title trimmed', async () => {
    const { target, title, text } = open('new-note');
    const save = button(target, 'Save');
    expect(target.querySelector('.nav-title')!.textContent).toBe('New secret note');
    type(title, '   ');
    expect([save.disabled, save.classList.contains('save-active')]).toEqual([true, false]);
    expect(target.querySelector('.hero-title-text')!.textContent!.trim()).toBe('Untitled note');
    type(title, '  Recovery codes  ');
    type(text, ' a\n b ');
    expect(target.querySelector('.hero-title-text')!.textContent!.trim()).toBe('Recovery codes');
    expect([save.disabled, save.classList.contains('save-active')]).toEqual([false, true]);
    click(save);
    const stored = vaultStore.notes.at(-1)!;
    expect(stored).toMatchObject({ title: 'Recovery codes', text: ' a\n b ', cat: null });
    expect([navStore.screen, navStore.item?.id]).toEqual(['note-detail', stored.id]);
    expect(await navStore.back()).toBe(true);
    expect(navStore.screen).toBe('home');
  });

  it('edits the note from the navigation and opens it, replacing the history', async () => {
    const { target, title } = open('edit-note', NoteEditorScreen, bank);
    expect(target.querySelector('.nav-title')!.textContent).toBe('Edit note');
    expect(title.value).toBe('Bank');
    type(title, 'Bank 2 ');
    click(button(target, 'Save'));
    expect(vaultStore.findNote('n1')).toMatchObject({ title: 'Bank 2', text: 'PIN 1234', cat: 'c1', created: 1 });
    expect(vaultStore.notes.map((n) => n.id)).toEqual(['n1', 'n2']);
    expect([navStore.screen, navStore.item?.id]).toEqual(['note-detail', 'n1']);
    expect(await navStore.back()).toBe(true);
    expect(navStore.screen).toBe('home');
  });

  it('opens the list, replacing the history, when the edited note is gone before saving', async () => {
    const { target, title } = open('edit-note', NoteEditorScreen, bank);
    vaultStore.removeNote('n1');
    type(title, 'Bank 3');
    click(button(target, 'Save'));
    expect(vaultStore.notes.map((n) => n.id)).toEqual(['n2']);
    expect(navStore.screen).toBe('notes');
    expect(await navStore.back()).toBe(true);
    expect(navStore.screen).toBe('home');
  });

  it('stays on the form with the input when the store refuses the new note', async () => {
    const { target, title } = open('new-note');
    const refuse = vi.spyOn(vaultStore, 'createNote').mockReturnValueOnce(null);
    type(title, 'Kept');
    click(button(target, 'Save'));
    expect([navStore.screen, title.value]).toEqual(['new-note', 'Kept']);
    // The saving mark is cleared: leaving asks again, and a second save goes through.
    native.on('shell:dialog|message', () => 'Keep editing');
    expect(await navStore.back()).toBe(false);
    expect(questions()).toHaveLength(1);
    refuse.mockRestore();
    click(button(target, 'Save'));
    expect(navStore.screen).toBe('note-detail');
  });
});

describe('note editor: leaving', () => {
  it.each([
    ['blanks around the title', false, (f: ReturnType<typeof open>) => type(f.title, '  Bank  ')],
    ['a blank added to the text', true, (f: ReturnType<typeof open>) => type(f.text, 'PIN 1234 ')],
    ['another title', true, (f: ReturnType<typeof open>) => type(f.title, 'Bank!')],
  ])('%s: asks = %s', async (_, asks, change) => {
    native.on('shell:dialog|message', () => 'Keep editing');
    const form = open('edit-note', NoteEditorScreen, bank);
    change(form);
    const left = await navStore.back();
    expect(questions()).toHaveLength(asks ? 1 : 0);
    expect(left).toBe(!asks);
    if (asks) {
      expect(questions()[0].args).toMatchObject({
        message: 'Discard unsaved changes?',
        title: 'Unsaved changes',
        kind: 'warning',
        buttons: { ok: 'Discard', cancel: 'Keep editing' },
      });
      expect(navStore.screen).toBe('edit-note');
    }
  });

  it('leaves after "Discard" and drops what was typed', async () => {
    native.on('shell:dialog|message', () => 'Discard');
    const form = open('new-note');
    type(form.title, 'Draft');
    click(button(form.target, 'Cancel'));
    await settle();
    expect(navStore.screen).toBe('notes');
    close(form.app);
    expect(formSessions.has('note:new')).toBe(false);
    navStore.go('new-note');
    expect(mountEditor(NoteEditorScreen).title.value).toBe('');
  });

  it('a failed question keeps the form', async () => {
    native.fail('shell:dialog|message', 'dialog broke');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const form = open('new-note');
    type(form.text, 'x');
    expect(await navStore.back()).toBe(false);
    expect(navStore.screen).toBe('new-note');
  });

  it('lets go at once once the screen is no longer the form', async () => {
    const form = open('new-note');
    type(form.text, 'x');
    navStore.go('home');
    expect(await navStore.back()).toBe(true);
    expect(questions()).toHaveLength(0);
  });
});

describe('note editor: the pane and the screen swap', () => {
  it.each([
    ['pane then screen', NoteEditorPane, NoteEditorScreen],
    ['screen then pane', NoteEditorScreen, NoteEditorPane],
  ] as const)('%s: typed values stay and the discard test still compares with the start', async (_, first, second) => {
    native.on('shell:dialog|message', () => 'Keep editing');
    const a = open('edit-note', first, bank);
    type(a.title, 'Bank (old)');
    type(a.text, 'PIN 9999');
    // The window crosses the threshold: one editor goes, the other comes, still on the form.
    close(a.app);
    const b = mountEditor(second);
    await settle();
    expect([b.title.value, b.text.value]).toEqual(['Bank (old)', 'PIN 9999']);
    expect(await navStore.back()).toBe(false);
    expect(questions()).toHaveLength(1);
    // Typed back to the start: nothing to lose, no question.
    type(b.title, 'Bank');
    type(b.text, 'PIN 1234');
    expect(await navStore.back()).toBe(true);
    expect(questions()).toHaveLength(1);
  });

  it('the pane says "Save note" for a new note and "Save changes" when editing, disabled on a blank title', () => {
    const added = open('new-note', NoteEditorPane);
    expect(added.target.querySelector('.note-save')!.textContent!.trim()).toBe('Save note');
    expect(added.target.querySelector<HTMLButtonElement>('.note-save')!.disabled).toBe(true);
    expect(added.target.querySelector('section')!.getAttribute('aria-labelledby')).toBe('note-editor-pane-title');
    close(added.app);
    const edited = open('edit-note', NoteEditorPane, wifi);
    expect(edited.target.querySelector('.note-save')!.textContent!.trim()).toBe('Save changes');
    expect(edited.target.querySelector('#note-editor-pane-title')!.textContent).toBe('Edit note');
    type(edited.text, 'new pass');
    click(edited.target.querySelector('.note-save'));
    expect(vaultStore.findNote('n2')!.text).toBe('new pass');
    expect([navStore.screen, navStore.item?.id]).toEqual(['note-detail', 'n2']);
  });
});
