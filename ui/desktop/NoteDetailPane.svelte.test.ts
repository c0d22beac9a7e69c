import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));
import { ipcFake as fake } from '../testing/ipcMock';

import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { FakeClipboard } from '../testing/fake-clipboard';
import { button, click } from '../testing/screen';
import { unlockWith } from '../testing/unlock';
import { configureClipboard, resetClipboardForTests } from '../lib/platform/clipboard';
import type { Note } from '../lib/model/records';
import { vaultStore } from '../stores/vault.svelte';
import { newVaultPayload, type StoredNote } from '../lib/model/vault';
import NoteDetailPane from './NoteDetailPane.svelte';
import NotesOverviewPane from './NotesOverviewPane.svelte';

const notes: Note[] = [
  { id: 'n1', title: 'Bank', text: 'PIN 1234\n', cat: 'c1', created: 1, used: Date.now() },
  { id: 'blank', title: '', text: '  ', cat: null, created: 1, used: Date.now() },
];

let native: Fake;
let board: FakeClipboard;
let app: ReturnType<typeof mount> | null = null;

beforeEach(async () => {
  native = new Fake();
  fake.current = native;
  board = new FakeClipboard();
  resetClipboardForTests();
  configureClipboard({ clipboard: () => board });
  const payload = newVaultPayload();
  payload.notes = structuredClone(notes);
  payload.settings.categories = [{ id: 'c1', label: 'Money', color: 'cat-green' }];
  await unlockWith(native, payload);
});

afterEach(async () => {
  if (app) unmount(app);
  app = null;
  document.body.replaceChildren();
  resetClipboardForTests();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.restoreAllMocks();
});

function show(id: string) {
  const props = $state({
    item: vaultStore.findNote(id) as StoredNote,
    onEdit: vi.fn(),
    onDeleted: vi.fn(),
    onCopy: vi.fn(),
  });
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(NoteDetailPane, { target, props });
  flushSync();
  return { root: target, props };
}

const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const copyButton = (root: ParentNode) => root.querySelector<HTMLButtonElement>('button[aria-label="NOTE"]');
const settle = async () => {
  for (let i = 0; i < 6; i++) await Promise.resolve();
  flushSync();
};

describe('NoteDetailPane', () => {
  it('shows the breadcrumb, the title, the category, the text and the danger zone; the region is named by the title', () => {
    const { root } = show('n1');
    expect(text(root.querySelector('.ds-breadcrumb'))).toBe('Kelvo / Secret notes / Bank');
    const region = root.querySelector('section')!;
    expect(text(document.getElementById(region.getAttribute('aria-labelledby')!))).toBe('Bank');
    expect(text(root.querySelector('.cat-chip'))).toBe('Money');
    expect(root.querySelector('.note-text')!.textContent).toBe('PIN 1234\n');
    expect(text(root.querySelector('.danger-row'))).toBe(
      'Delete note “Bank” will be removed from your vault. This action is irreversible.',
    );
    expect(text(root.querySelector('.note-edit'))).toBe('Edit Ctrl+E');
  });

  it('an untitled note with a text of blanks: "Untitled note", no text block', () => {
    const { root } = show('blank');
    expect(text(root.querySelector('#note-pane-title'))).toBe('Untitled note');
    expect(copyButton(root)).toBeNull();
  });

  it.each([
    ['a copy that went through', false, ['NOTE']],
    ['a failed write', true, ["Couldn't copy to the clipboard.", true]],
  ])('%s hands the frame %j', async (_, fails, call) => {
    board.failWrites = fails;
    const { root, props } = show('n1');
    click(copyButton(root));
    await settle();
    expect(props.onCopy.mock.calls).toEqual([call]);
    if (!fails) expect(board.text).toBe('PIN 1234\n');
  });

  it('Edit calls back', () => {
    const { root, props } = show('n1');
    click(root.querySelector('.note-edit'));
    expect(props.onEdit).toHaveBeenCalledOnce();
  });

  it('the confirmation: labelled by its title; Cancel keeps the note and gives the focus back; Delete removes it', async () => {
    const { root, props } = show('n1');
    const opener = root.querySelector<HTMLButtonElement>('.danger-row')!;
    opener.focus();
    click(opener);
    const dialog = root.querySelector('dialog')!;
    expect(text(document.getElementById(dialog.getAttribute('aria-labelledby')!))).toBe('Delete this note?');
    click(button(dialog, 'Cancel'));
    await settle();
    expect(root.querySelector('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(props.onDeleted).not.toHaveBeenCalled();
    click(opener);
    click(button(root.querySelector('dialog')!, 'Delete'));
    expect(vaultStore.findNote('n1')).toBeUndefined();
    expect(props.onDeleted).toHaveBeenCalledOnce();
  });

  it('a copy answered after another note was selected hands nothing over', async () => {
    const { root, props } = show('n1');
    click(copyButton(root));
    props.item = vaultStore.findNote('blank')!;
    flushSync();
    await settle();
    expect(props.onCopy).not.toHaveBeenCalled();
  });
});

describe('NotesOverviewPane', () => {
  it.each([
    [0, 'Capture a secret note.'],
    [3, 'Your secret notes.'],
  ])('with %i notes says %j; both buttons start a new note', (total, title) => {
    const onNew = vi.fn();
    const target = document.body.appendChild(document.createElement('div'));
    app = mount(NotesOverviewPane, { target, props: { total, onNew } });
    flushSync();
    expect(text(target.querySelector('.ds-empty-title'))).toBe(title);
    for (const b of target.querySelectorAll('button')) click(b);
    expect(onNew).toHaveBeenCalledTimes(2);
  });
});
