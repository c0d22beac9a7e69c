import { describe, expect, it } from 'vitest';
import type { Entry, Note } from '../records';
import { diffEntries, diffNotes, mergeEntries, mergeNotes, noChoices } from './vaultDiff';
import { entry, idMaker, mergeDate, note } from './diffTestKit';

// This device's list is indexed once and the index read again while the list
// holds the same records. Each case diffs and merges a list, changes it, and
// diffs and merges it again: the results must be those of a list never seen
// before with the same contents.

type Lists = { entries: Entry[]; notes: Note[] };

const remote: Lists = {
  entries: [
    entry({ id: 'a', name: 'Bank' }),
    entry({ id: 'b', name: 'Mail', password: 'other' }),
    entry({ id: 'd', name: 'Shop' }),
    entry({ id: 'x', name: 'Forum', user: 'you' }),
  ],
  notes: [note({ id: 'n1', title: 'Wifi' }), note({ id: 'n3', title: 'Door code' })],
};

function start(): Lists {
  return {
    entries: [entry({ id: 'a', name: 'Bank' }), entry({ id: 'b', name: 'Mail' }), entry({ id: 'c', name: 'Shop' })],
    notes: [note({ id: 'n1', title: 'Wifi' }), note({ id: 'n2', title: 'Alarm' })],
  };
}

/** Everything the diff and the merge answer for these lists, in both pairings. */
function outcome(local: Lists) {
  return (['id', 'name'] as const).map((mode) => {
    const e = diffEntries(local.entries, remote.entries, mode);
    const n = diffNotes(local.notes, remote.notes, mode);
    return {
      e,
      n,
      entries: mergeEntries(local.entries, remote.entries, e, noChoices(), mergeDate, idMaker()),
      notes: mergeNotes(local.notes, remote.notes, n, noChoices(), mergeDate, idMaker()),
    };
  });
}

/** A copy no index has seen: new lists and new records with the same fields. */
const unseen = (l: Lists): Lists => structuredClone(l);

const changes: [string, (l: Lists) => Lists][] = [
  [
    'a record renamed (the store replaces it)',
    (l) => ({ ...l, entries: l.entries.map((e) => (e.id === 'x' ? e : e.id === 'c' ? { ...e, name: 'Forum' } : e)) }),
  ],
  ['a record renamed in place', (l) => ((l.entries[2].name = 'Forum'), l)],
  ['a note retitled in place', (l) => ((l.notes[1].title = 'Door code'), l)],
  ['an id changed in place', (l) => ((l.entries[0].id = 'x'), l)],
  ['a record added in place', (l) => (l.entries.push(entry({ id: 'x', name: 'Forum' })), l)],
  ['a record removed in place', (l) => (l.entries.splice(1, 1), l)],
  ['a record replaced in place', (l) => ((l.entries[1] = entry({ id: 'd', name: 'Mail' })), l)],
  ['a twin id added', (l) => ({ ...l, entries: [...l.entries, entry({ id: 'a', name: 'Shop' })] })],
  ['nothing changed', (l) => l],
];

describe("this device's kept index", () => {
  it.each(changes)('follows %s', (_, change) => {
    const local = start();
    outcome(local);
    const changed = change(local);
    expect(outcome(changed)).toEqual(outcome(unseen(changed)));
  });

  it('pairs a renamed record by its new name', () => {
    const local = start();
    expect(diffEntries(local.entries, remote.entries, 'name').removed.map((r) => r.name)).toEqual([]);
    local.entries[2] = { ...local.entries[2], name: 'Forum' };
    const again = diffEntries(local.entries, remote.entries, 'name');
    expect(again.removed).toEqual([]);
    expect(again.added.map((a) => a.name)).toEqual(['Shop']);
    expect(again.modified.map((m) => [m.name, m.remoteId])).toEqual([
      ['Mail', 'b'],
      ['Forum', 'x'],
    ]);
  });
});
