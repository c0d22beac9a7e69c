import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import type { Entry, Note } from '../lib/model/records';
import { FakeNative, flush } from '../testing/fake-native';
import { makeEntry } from '../testing/entryFixtures';
import { cleanup, render, type } from '../testing/screen';
import { unlockWith } from '../testing/unlock';
import { vaultStore } from '../stores/vault.svelte';
import { newVaultPayload } from '../lib/model/vault';
import CommandPalette from './CommandPalette.svelte';

let native: FakeNative;
const onClose = vi.fn();
const onPick = vi.fn();
const onPickNote = vi.fn();

const note = (id: string, title: string, text = ''): Note => ({ id, title, text, cat: null, created: 1, used: 1 });

const entries: Entry[] = [
  ...Array.from({ length: 24 }, (_, i) => makeEntry({ id: `s${i}`, name: `Server ${i}`, user: `admin${i}` })),
  makeEntry({ id: 'card', name: 'Visa', type: 'card', cardNumber: '4111111111111234' }),
  makeEntry({ id: 'gh', name: 'GitHub', user: 'octo', url: 'github.com' }),
];
const notes: Note[] = [
  note('n-word', 'Recovery words', 'x'.repeat(100)),
  note('n-blank', '', '  \n '),
  ...Array.from({ length: 22 }, (_, i) => note(`ns${i}`, `Server note ${i}`, 'root\n\n  password')),
];

async function unlock(): Promise<void> {
  const payload = newVaultPayload();
  payload.entries = entries;
  payload.notes = notes;
  payload.settings.checkBreaches = false;
  native.fail('gdrive_manual_sync', 'error.gdrive.notConnected');
  await unlockWith(native, payload);
  await flush();
}

beforeEach(async () => {
  native = new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
  onClose.mockReset();
  onPick.mockReset();
  onPickNote.mockReset();
  await unlock();
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  delete window.webkit;
});

function open() {
  const root = render(CommandPalette, { onClose, onPick, onPickNote });
  const dialog = root.querySelector<HTMLDialogElement>('dialog.ds-cmd-overlay')!;
  const field = () => dialog.querySelector<HTMLInputElement>('input')!;
  const options = () => [...dialog.querySelectorAll<HTMLElement>('[role="option"]')];
  const optionIds = () => options().map((o) => o.dataset.id);
  const activeId = () => {
    const id = field().getAttribute('aria-activedescendant');
    return id === null ? null : document.getElementById(id)!.dataset.id;
  };
  const sections = () => [...dialog.querySelectorAll('.ds-cmd-section')].map((s) => s.textContent!.trim());
  const key = (k: string) => {
    const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
    field().dispatchEvent(event);
    flushSync();
    return event.defaultPrevented;
  };
  return { root, dialog, field, options, optionIds, activeId, sections, key };
}

describe('CommandPalette', () => {
  it('opens as a labelled modal whose field is a combobox over the listbox', async () => {
    const p = open();
    await flush();
    expect(p.dialog.open).toBe(true);
    expect(p.dialog.getAttribute('aria-label')).toBe('Command palette');
    const f = p.field();
    expect(document.activeElement).toBe(f);
    expect(f.getAttribute('role')).toBe('combobox');
    expect(f.getAttribute('aria-label')).toBe('Search Kelvo…');
    expect(f.placeholder).toBe('Search Kelvo…');
    expect([f.getAttribute('autocapitalize'), f.getAttribute('autocorrect'), f.getAttribute('spellcheck')]).toEqual([
      'off',
      'off',
      'false',
    ]);
    expect(f.getAttribute('aria-expanded')).toBe('true');
    const list = document.getElementById(f.getAttribute('aria-controls')!)!;
    expect(list.getAttribute('role')).toBe('listbox');
    expect(list.getAttribute('aria-label')).toBe('Command palette');
    expect(p.options().every((o) => list.contains(o) && o.id !== '')).toBe(true);
  });

  it.each([
    // query → section headings, entry ids, note ids
    { query: '', sections: ['RECENT'], entries: entries.slice(0, 8).map((e) => e.id), notes: [] },
    { query: '   ', sections: ['RECENT'], entries: entries.slice(0, 8).map((e) => e.id), notes: [] },
    {
      query: 's',
      sections: ['MATCHES', 'SECRET NOTES'],
      entries: Array.from({ length: 20 }, (_, i) => `s${i}`),
      notes: ['n-word', ...Array.from({ length: 19 }, (_, i) => `ns${i}`)],
    },
    { query: 'GIT', sections: ['MATCHES'], entries: ['gh'], notes: [] },
    { query: 'recovery', sections: ['SECRET NOTES'], entries: [], notes: ['n-word'] },
    { query: 'password', sections: [], entries: [], notes: [] },
  ])('"$query" lists $entries.length entries and $notes.length notes', ({ query, ...want }) => {
    const p = open();
    type(p.field(), query);
    expect(p.sections()).toEqual(want.sections);
    const kinds = p.options().map((o) => o.dataset.kind);
    expect(p.optionIds()).toEqual([...want.entries, ...want.notes]);
    expect(kinds).toEqual([...want.entries.map(() => 'entry'), ...want.notes.map(() => 'note')]);
  });

  it('shows the empty line without a listbox; Enter then picks nothing', () => {
    const p = open();
    type(p.field(), 'nothing like this');
    expect(p.dialog.querySelector('.ds-cmd-empty')!.textContent).toBe('No matching entries.');
    expect(p.dialog.querySelector('[role="listbox"]')).toBeNull();
    expect(p.field().getAttribute('aria-expanded')).toBe('false');
    expect(p.field().hasAttribute('aria-activedescendant')).toBe(false);
    expect(p.key('ArrowDown')).toBe(true);
    expect(p.key('Enter')).toBe(true);
    expect(onPick).not.toHaveBeenCalled();
    expect(onPickNote).not.toHaveBeenCalled();
  });

  it('moves the active row with the arrows, held at both ends, and back to the first on typing', () => {
    const p = open();
    type(p.field(), 'gith');
    expect(p.optionIds()).toEqual(['gh']);
    expect(p.key('ArrowDown')).toBe(true);
    expect(p.activeId()).toBe('gh');
    type(p.field(), '1');
    // Server 1, 10 … 19, 21 and the card's digits; then the notes 1, 10 … 19, 21.
    expect(p.options()).toHaveLength(25);
    expect(p.activeId()).toBe('s1');
    expect(p.key('ArrowUp')).toBe(true);
    expect(p.activeId()).toBe('s1');
    for (let i = 0; i < 30; i++) p.key('ArrowDown');
    expect(p.activeId()).toBe('ns21');
    p.key('ArrowUp');
    expect(p.activeId()).toBe('ns19');
    const on = p.options().filter((o) => o.classList.contains('on'));
    expect(on.map((o) => o.dataset.id)).toEqual(['ns19']);
    expect(on[0].getAttribute('aria-selected')).toBe('true');
    expect(on[0].querySelector('.ds-kbd')!.textContent).toBe('↵');
    expect(p.dialog.querySelectorAll('[role="option"] .ds-kbd')).toHaveLength(1);
    type(p.field(), '12');
    expect(p.activeId()).toBe('s12');
  });

  it('Enter picks the active entry or note', () => {
    const p = open();
    type(p.field(), 'recovery');
    expect(p.key('Enter')).toBe(true);
    expect(onPickNote).toHaveBeenCalledWith(vaultStore.findNote('n-word'));
    type(p.field(), 'octo');
    p.key('Enter');
    expect(onPick).toHaveBeenCalledWith(vaultStore.find('gh'));
    expect(onPick).toHaveBeenCalledTimes(1);
    expect(onPickNote).toHaveBeenCalledTimes(1);
  });

  it('the pointer makes a row active; a click picks it', () => {
    const p = open();
    type(p.field(), 's');
    const row = p.options().find((o) => o.dataset.id === 'ns3')!;
    row.dispatchEvent(new PointerEvent('pointermove', { bubbles: true }));
    flushSync();
    expect(p.activeId()).toBe('ns3');
    row.click();
    expect(onPickNote).toHaveBeenCalledWith(vaultStore.findNote('ns3'));
    p.options()[2].click();
    expect(onPick).toHaveBeenCalledWith(vaultStore.find('s2'));
  });

  it('after the arrow keys, a pointer event of no distance (the rows scrolled under a resting pointer) keeps the active row', () => {
    const p = open();
    type(p.field(), 's');
    const row = (id: string) => p.options().find((o) => o.dataset.id === id)!;
    p.key('ArrowDown');
    const keyed = p.activeId();
    row('ns3').dispatchEvent(new PointerEvent('pointermove', { bubbles: true, movementX: 0, movementY: 0 }));
    flushSync();
    expect(p.activeId()).toBe(keyed);
    row('ns3').dispatchEvent(new PointerEvent('pointermove', { bubbles: true, movementX: 3, movementY: 1 }));
    flushSync();
    expect(p.activeId()).toBe('ns3');
  });

  it('Escape closes it with the default prevented, and so does a press beside the box', () => {
    const p = open();
    expect(p.key('Escape')).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(1);
    p.dialog.click();
    expect(onClose).toHaveBeenCalledTimes(2);
    (p.dialog.querySelector('.ds-cmd-modal') as HTMLElement).click();
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('other keys are left to the field', () => {
    const p = open();
    expect(p.key('a')).toBe(false);
    expect(p.key('ArrowLeft')).toBe(false);
  });

  it.each([
    // query, row → its name and second line
    ['visa', 'card', ['Visa', '•••• 1234']],
    ['', 's0', ['Server 0', 'admin0']],
    ['octo', 'gh', ['GitHub', 'octo']],
    ['recovery', 'n-word', ['Recovery words', `${'x'.repeat(60)}…`]],
    ['note 7', 'ns7', ['Server note 7', 'root password']],
  ])('"%s": row %s shows %j', (query, id, lines) => {
    const p = open();
    type(p.field(), query);
    const row = p.options().find((o) => o.dataset.id === id)!;
    expect([...row.querySelectorAll('.name, .url')].map((s) => s.textContent)).toEqual(lines);
  });

  it('gives the focus back to the opener when closed', async () => {
    const opener = document.body.appendChild(document.createElement('button'));
    opener.focus();
    const target = document.body.appendChild(document.createElement('div'));
    const app = mount(CommandPalette, { target, props: { onClose, onPick, onPickNote } });
    flushSync();
    await flush();
    expect(document.activeElement).toBe(target.querySelector('input'));
    unmount(app);
    await flush();
    expect(document.activeElement).toBe(opener);
  });
});
