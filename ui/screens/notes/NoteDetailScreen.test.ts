import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';
vi.mock('../../stores/nav.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/nav.svelte')>();
  return { ...real, navStore: new real.NavStore(null) };
});

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { FakeClipboard } from '../../testing/fake-clipboard';
import { button, click } from '../../testing/screen';
import { unlockWith } from '../../testing/unlock';
import { configureClipboard, resetClipboardForTests } from '../../lib/platform/clipboard';
import type { Note } from '../../lib/model/records';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { newVaultPayload } from '../../lib/model/vault';
import NoteDetailScreen from './NoteDetailScreen.svelte';

const notes: Note[] = [
  { id: 'n1', title: 'Bank', text: '  PIN 1234\nline two  ', cat: 'c1', created: 1, used: Date.now() - 5 * 60_000 },
  { id: 'blank', title: 'Blank', text: '   \n ', cat: null, created: 1, used: Date.now() },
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
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  await unlockWith(native, payload);
  navStore.go('home', null, { replace: true });
});

afterEach(async () => {
  if (app) unmount(app);
  app = null;
  document.body.replaceChildren();
  vi.useRealTimers();
  resetClipboardForTests();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.restoreAllMocks();
});

function show(id: string, from: 'notes' | 'list' = 'notes') {
  navStore.go(from);
  navStore.go('note-detail', vaultStore.findNote(id)!);
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(NoteDetailScreen, { target, props: { id } });
  flushSync();
  return target;
}

const copyButton = (root: ParentNode) => root.querySelector<HTMLButtonElement>('button[aria-label="NOTE"]');
const toast = () => document.querySelector('.copy-toast');

async function settle() {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

describe('NoteDetailScreen', () => {
  it('shows the title, the update time, the category and the text as written', () => {
    const root = show('n1');
    expect(root.querySelector('h1')!.textContent).toBe('Bank');
    expect(root.querySelector('.updated')!.textContent).toBe('Updated 5m ago');
    expect(root.querySelector('.cat-chip')!.textContent).toBe('Money');
    expect(root.querySelector('.note-text')!.textContent).toBe('  PIN 1234\nline two  ');
  });

  it('a text of blanks shows no text section and no copy button', () => {
    const root = show('blank');
    expect(copyButton(root)).toBeNull();
    expect(root.querySelector('.note-text')).toBeNull();
    expect(root.querySelector('.cat-chip')).toBeNull();
  });

  it.each([
    ['a copy that went through', 'NOTE', true, false],
    ['a failed write', "Couldn't copy to the clipboard.", false, true],
  ])('%s toasts %j (check mark: %s)', async (_, text, check, fails) => {
    vi.useFakeTimers();
    board.failWrites = fails;
    const root = show('n1');
    click(copyButton(root));
    await settle();
    expect(toast()!.textContent!.trim()).toBe(text);
    expect(toast()!.querySelector('svg') !== null).toBe(check);
    if (!fails) expect(board.text).toBe('  PIN 1234\nline two  ');
  });

  it('two copies within a second: the toast goes 1400 ms after the first', async () => {
    vi.useFakeTimers();
    const root = show('n1');
    click(copyButton(root));
    await settle();
    await vi.advanceTimersByTimeAsync(600);
    click(copyButton(root));
    await settle();
    await vi.advanceTimersByTimeAsync(790);
    flushSync();
    expect(toast()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(20);
    flushSync();
    expect(toast()).toBeNull();
  });

  it('Edit opens the editor with the note', () => {
    const root = show('n1');
    click(button(root, 'Edit'));
    expect([navStore.screen, navStore.item?.id]).toEqual(['edit-note', 'n1']);
  });

  it('the delete confirmation: labelled by its title, Cancel keeps the note and gives the focus back', async () => {
    const root = show('n1');
    const opener = button(root, 'Delete note');
    opener.focus();
    click(opener);
    const dialog = root.querySelector('dialog')!;
    const labelled = document.getElementById(dialog.getAttribute('aria-labelledby')!)!;
    expect(labelled.textContent).toBe('Delete this note?');
    expect(dialog.textContent).toContain('“Bank” will be removed from your vault.');
    click(button(dialog, 'Cancel'));
    await Promise.resolve();
    flushSync();
    expect(root.querySelector('dialog')).toBeNull();
    expect(vaultStore.findNote('n1')).toBeDefined();
    expect(document.activeElement).toBe(opener);
  });

  it('Delete removes the note, draws nothing and goes back', async () => {
    const root = show('n1', 'list');
    click(button(root, 'Delete note'));
    click(button(root.querySelector('dialog')!, 'Delete'));
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    expect(vaultStore.findNote('n1')).toBeUndefined();
    expect(root.querySelector('.note-detail')).toBeNull();
    expect(navStore.screen).toBe('list');
  });

  it('once the note is removed elsewhere: draws nothing and opens the list, replacing the history', async () => {
    const root = show('n1');
    vaultStore.removeNote('n1');
    flushSync();
    expect(root.querySelector('.note-detail')).toBeNull();
    expect(navStore.screen).toBe('notes');
    expect(await navStore.back()).toBe(true);
    expect(navStore.screen).toBe('home');
  });
});
