// The comparison of two vaults as collapsible sections: which open first,
// what each row shows, and the footer of identical records.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, click, render } from '../../testing/screen';
import { storedEntry as entry } from '../../testing/vaultFixtures';
import type { Note } from '../../lib/model/records';
import SyncDiffSummary from './SyncDiffSummary.svelte';
import { diffEntries, diffNotes, diffSettings, type EntryDiff, type NoteDiff, type SettingsDiff } from '../../lib/model/merge/vaultDiff';

afterEach(cleanup);

const note = (over: Partial<Note> = {}): Note => ({ id: 'n1', title: 'Pins', text: '1', cat: null, created: 1, used: 1, ...over });
const noEntries: EntryDiff = { added: [], removed: [], modified: [], unchanged: 0 };
const noNotes: NoteDiff = { added: [], removed: [], modified: [], unchanged: 0 };

// Diffs built from small lists: "local" is this device, "remote" Drive.
const entriesOnDrive = diffEntries([], [entry({ id: 'a', name: 'Bank' })]);
const entriesHereOnly = diffEntries([entry({ id: 'b', name: 'Shop' })], []);
const entriesDiffer = diffEntries([entry({ id: 'c', user: 'x' })], [entry({ id: 'c', user: 'y' })]);
const notesOnDrive = diffNotes([], [note({ id: 'n', title: 'Wifi' })]);
const notesHereOnly = diffNotes([note({ id: 'm' })], []);
const settingsDiffer = diffSettings({ autoLock: true } as never, { autoLock: false } as never);

function show(props: { diff: EntryDiff; notesDiff?: NoteDiff; settingsDiff?: SettingsDiff }) {
  const root = render(SyncDiffSummary, props);
  const sections = () => [...root.querySelectorAll<HTMLElement>('[data-section]')];
  const openOnes = () =>
    sections()
      .filter((s) => s.querySelector('button')!.getAttribute('aria-expanded') === 'true')
      .map((s) => s.dataset.section);
  const text = () => root.textContent!.replace(/\s+/g, ' ').trim();
  return { root, sections, openOnes, text };
}

describe('SyncDiffSummary', () => {
  it.each<[string, { diff: EntryDiff; notesDiff?: NoteDiff; settingsDiff?: SettingsDiff }, string[], string[]]>([
    // case, props → sections shown, sections open at first
    [
      'entries only on Drive open alone',
      {
        diff: { ...entriesOnDrive, removed: entriesHereOnly.removed, modified: entriesDiffer.modified },
        notesDiff: notesOnDrive,
        settingsDiff: settingsDiffer,
      },
      ['added', 'removed', 'modified', 'notesAdded', 'settings'],
      ['added'],
    ],
    [
      'notes only on Drive open when no entry is only on Drive',
      {
        diff: entriesHereOnly,
        notesDiff: { ...notesOnDrive, removed: notesHereOnly.removed },
        settingsDiff: settingsDiffer,
      },
      ['removed', 'notesAdded', 'notesRemoved', 'settings'],
      ['notesAdded'],
    ],
    [
      'settings open when nothing is only on Drive',
      {
        diff: entriesDiffer,
        notesDiff: notesHereOnly,
        settingsDiff: settingsDiffer,
      },
      ['modified', 'notesRemoved', 'settings'],
      ['settings'],
    ],
    ['settings differences only: that section open', { diff: noEntries, settingsDiff: settingsDiffer }, ['settings'], ['settings']],
    [
      'only this device and differing lists: nothing open',
      {
        diff: { ...entriesHereOnly, modified: entriesDiffer.modified },
        notesDiff: notesHereOnly,
      },
      ['removed', 'modified', 'notesRemoved'],
      [],
    ],
  ])('%s', (_case, props, shown, open) => {
    const ui = show(props);
    expect(ui.sections().map((s) => s.dataset.section)).toEqual(shown);
    expect(ui.openOnes()).toEqual(open);
  });

  it('with nothing different shows only the identical line, without the footer', () => {
    const ui = show({ diff: { ...noEntries, unchanged: 4 }, notesDiff: { ...noNotes, unchanged: 2 }, settingsDiff: { changed: [] } });
    expect(ui.text()).toBe('Both vaults are already identical.');
    expect(show({ diff: noEntries }).text()).toContain('Both vaults are already identical.');
  });

  it('headings count their lists, toggle their section, and the footer joins the identical counts', () => {
    const ui = show({ diff: { ...entriesHereOnly, unchanged: 3 }, notesDiff: { ...notesOnDrive, unchanged: 2 } });
    const [removed, notes] = ui.sections();
    expect(removed.querySelector('button')!.textContent!.trim()).toBe('− Only on this device (1)');
    expect(ui.root.querySelector('.diff-foot')!.textContent).toBe('3 entries identical · 2 notes identical');
    expect(ui.openOnes()).toEqual(['notesAdded']);
    click(removed.querySelector('button'));
    click(notes.querySelector('button'));
    expect(ui.openOnes()).toEqual(['removed']);
    expect(removed.querySelector('li')!.textContent!.replace(/\s+/g, ' ').trim()).toBe('Shop mail.example.com');
    expect(show({ diff: entriesDiffer }).root.querySelector('.diff-foot')).toBeNull();
  });

  it('an unnamed entry shows "Unnamed entry" with its domain; an untitled note the same text', () => {
    const ui = show({
      diff: diffEntries([], [entry({ id: 'u', name: '', url: 'https://Site.Example/login' }), entry({ id: 'v', name: '', url: '' })]),
      notesDiff: diffNotes([], [note({ id: 't', title: '' })]),
    });
    click(ui.sections()[1].querySelector('button'));
    expect([...ui.root.querySelectorAll('li')].map((li) => li.textContent!.replace(/\s+/g, ' ').trim())).toEqual([
      'Unnamed entry site.example',
      'Unnamed entry',
      'Unnamed entry',
    ]);
  });

  it('setting rows: theme labels, on/off, categories as text, the arrow hidden from assistive technology', () => {
    const ui = show({
      diff: noEntries,
      settingsDiff: {
        changed: [
          { field: 'theme', local: 'dark', remote: 'light' },
          { field: 'autoLock', local: true, remote: false },
          { field: 'warnUpdates', local: undefined, remote: true },
          { field: 'categories', local: 2, remote: 3 },
        ],
      },
    });
    const rows = [...ui.root.querySelectorAll('li')];
    expect(rows.map((li) => li.textContent!.replace(/\s+/g, ' ').trim())).toEqual([
      'Appearance Dark → Light',
      'Auto-lock On → Off',
      'Update warnings Off → On',
      'Categories 2 → 3',
    ]);
    expect(rows[0].querySelector('[aria-hidden="true"]')!.textContent).toBe('→');
  });

  it('two records of one id are two rows', () => {
    const twins = [entry({ id: 'same', name: 'One' }), entry({ id: 'same', name: 'Two' })];
    const ui = show({ diff: diffEntries([], twins) });
    expect([...ui.root.querySelectorAll('li')].map((li) => li.textContent!.trim().split(' ')[0])).toEqual(['One', 'Two']);
  });

  it('a diff with missing lists draws as empty instead of throwing', () => {
    const odd = { added: undefined, removed: null, modified: [], unchanged: undefined } as unknown as EntryDiff;
    expect(show({ diff: odd, notesDiff: {} as NoteDiff, settingsDiff: {} as SettingsDiff }).text()).toBe(
      'Both vaults are already identical.',
    );
  });
});
