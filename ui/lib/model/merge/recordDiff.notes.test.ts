import { describe, expect, it } from 'vitest';
import type { Note } from '../records';
import { diffNotes, mergeNotes, noChoices, type MergeChoices, type ModifiedChoice } from './vaultDiff';
import { note, frozen, mergeDate, idMaker, choices, keys, type Rec, checkMerge } from './diffTestKit';

// ---- notes --------------------------------------------------------------------

describe('diffNotes and mergeNotes', () => {
  it('finds added, removed and changed notes, and every Drive note gets a new id', () => {
    const local = frozen([note({ id: 'a', title: 'A' }), note({ id: 'b', title: 'B' }), note({ id: 'c', title: 'C' })]);
    const remote = frozen([note({ id: 'd', title: 'D' }), note({ id: 'c', title: 'C', text: 'new' }), note({ id: 'a', title: 'A' })]);
    const diff = diffNotes(local, remote);
    expect(keys(diff)).toEqual({ added: ['remote:0:d'], removed: ['local:0:b'], modified: ['local:0:c'], unchanged: 1 });
    expect(diff.added[0]).toEqual({ key: 'remote:0:d', id: 'd', remoteId: 'd', remoteIndex: 0, title: 'D' });
    expect(diff.modified[0]).toEqual({
      key: 'local:0:c',
      id: 'c',
      localId: 'c',
      remoteId: 'c',
      localIndex: 2,
      remoteIndex: 1,
      title: 'C',
    });
    const byDefault = mergeNotes(local, remote, diff, noChoices(), mergeDate, idMaker());
    expect(byDefault.map((n) => [n.id, n.title])).toEqual([
      ['new-1', 'D'],
      ['b', 'B'],
      ['c', 'C'],
      ['new-2', 'C (Mar 5, 2025)'],
      ['a', 'A'],
    ]);
    checkMerge('notes', local, remote, diff, noChoices(), byDefault as unknown as Rec[]);
    const drive = choices({ modified: [['local:0:c', 'drive']] });
    const taken = mergeNotes(local, remote, diff, drive, mergeDate, idMaker());
    expect(taken.map((n) => [n.id, n.title, n.text])).toEqual([
      ['new-1', 'D', 'secret'],
      ['b', 'B', 'secret'],
      ['new-2', 'C', 'new'],
      ['a', 'A', 'secret'],
    ]);
    expect(taken[2]).toEqual({ ...remote[1], id: 'new-2' });
  });

  interface NoteRow {
    name: string;
    local: (Note | null)[] | null | undefined;
    remote: (Note | null)[] | null | undefined;
    mode?: string;
    diff: ReturnType<typeof keys>;
    /** The merged [id, title] pairs with no decision taken, or with `decided`. */
    merged: [string, string][];
    decided?: Parameters<typeof choices>[0];
  }

  const noteRows: NoteRow[] = [
    {
      name: 'two identical lists',
      local: [note({ id: 'a', title: 'A' }), note({ id: 'b', title: 'B' })],
      remote: [note({ id: 'b', title: 'B' }), note({ id: 'a', title: 'A' })],
      diff: { added: [], removed: [], modified: [], unchanged: 2 },
      merged: [
        ['a', 'A'],
        ['b', 'B'],
      ],
    },
    {
      name: 'unticked added and removed notes, and each choice',
      local: [note({ id: 'a', title: 'A', used: 1 }), note({ id: 'b', title: 'B' }), note({ id: 'c', title: 'C', used: 1 })],
      remote: [note({ id: 'a', title: 'A2' }), note({ id: 'c', title: 'C2' }), note({ id: 'd', title: 'D' })],
      diff: { added: ['remote:0:d'], removed: ['local:0:b'], modified: ['local:0:a', 'local:0:c'], unchanged: 0 },
      decided: {
        addedDrop: ['remote:0:d'],
        removedDrop: ['local:0:b'],
        modified: [
          ['local:0:a', 'drive'],
          ['local:0:c', 'device'],
        ],
      },
      merged: [
        ['new-1', 'A2'],
        ['c', 'C'],
      ],
    },
    {
      name: 'twin ids on this device',
      local: [note({ id: 'x', title: 'One' }), note({ id: 'x', title: 'Two' })],
      remote: [note({ id: 'x', title: 'One', text: 'new' })],
      diff: { added: [], removed: ['local:1:x'], modified: ['local:0:x'], unchanged: 0 },
      merged: [
        ['new-1', 'Two'],
        ['x', 'One'],
        ['new-2', 'One (Mar 5, 2025)'],
      ],
    },
    {
      name: 'by name, two local Mail and one remote "mail "',
      mode: 'name',
      local: [note({ id: 'l1', title: 'Mail' }), note({ id: 'l2', title: 'Mail' })],
      remote: [note({ id: 'r1', title: 'mail ' })],
      diff: { added: [], removed: ['local:0:l2'], modified: ['local:0:l1'], unchanged: 0 },
      merged: [
        ['l2', 'Mail'],
        ['l1', 'Mail'],
        ['new-1', 'mail  (Mar 5, 2025)'],
      ],
    },
    {
      name: 'by name, empty and blank titles never pair',
      mode: 'name',
      local: [note({ id: 'l1', title: '' }), note({ id: 'l2', title: ' \t' })],
      remote: [note({ id: 'r1', title: '' }), note({ id: 'r2', title: ' \t' })],
      diff: { added: ['remote:0:r1', 'remote:0:r2'], removed: ['local:0:l1', 'local:0:l2'], modified: [], unchanged: 0 },
      merged: [
        ['new-1', ''],
        ['new-2', ' \t'],
        ['l1', ''],
        ['l2', ' \t'],
      ],
    },
    {
      name: 'by name, the ids of other notes on the two sides',
      mode: 'name',
      local: [note({ id: 'a', title: 'Wifi' }), note({ id: 'b', title: 'Door' })],
      remote: [note({ id: 'b', title: 'Wifi' }), note({ id: 'a', title: 'Safe' })],
      diff: { added: ['remote:0:a'], removed: ['local:0:b'], modified: [], unchanged: 1 },
      merged: [
        ['new-1', 'Safe'],
        ['b', 'Door'],
        ['a', 'Wifi'],
      ],
    },
    {
      name: 'by name, Drive takes the id of this device for "drive"',
      mode: 'name',
      local: [note({ id: 'a', title: 'Wifi' })],
      remote: [note({ id: 'a', title: 'wifi', text: 'new' })],
      diff: { added: [], removed: [], modified: ['local:0:a'], unchanged: 0 },
      decided: { modified: [['local:0:a', 'drive']] },
      merged: [['new-1', 'wifi']],
    },
    {
      name: 'a missing Drive list and values that are no records',
      local: [null, note({ id: 'a', title: 'A' })],
      remote: undefined,
      diff: { added: [], removed: ['local:0:a'], modified: [], unchanged: 0 },
      merged: [['a', 'A']],
    },
  ];

  it.each(noteRows)('$name', (row) => {
    const local = frozen(row.local);
    const remote = frozen(row.remote);
    const before = structuredClone([local, remote]);
    const diff = diffNotes(local as Note[], remote as Note[], row.mode);
    expect(keys(diff)).toEqual(row.diff);
    const decided = choices(row.decided);
    const merged = mergeNotes(local as Note[], remote as Note[], diff, decided, mergeDate, idMaker());
    expect(merged.map((n) => [n.id, n.title])).toEqual(row.merged);
    checkMerge('notes', local, remote, diff, decided, merged as unknown as Rec[]);
    const all = (choice: ModifiedChoice): MergeChoices => ({
      addedDrop: new Set(diff.added.map((i) => i.key)),
      removedDrop: new Set(diff.removed.map((i) => i.key)),
      modifiedChoice: new Map(diff.modified.map((i) => [i.key, choice])),
    });
    for (const choice of ['device', 'drive', 'both'] as const) {
      const other = mergeNotes(local as Note[], remote as Note[], diff, all(choice), mergeDate, idMaker());
      checkMerge('notes', local, remote, diff, all(choice), other as unknown as Rec[]);
    }
    expect([local, remote]).toEqual(before);
  });

  it('counts a missing note list as empty on either side', () => {
    const local = frozen([note()]);
    expect(keys(diffNotes(local, undefined))).toEqual({ added: [], removed: ['local:0:n1'], modified: [], unchanged: 0 });
    expect(keys(diffNotes(null, local))).toEqual({ added: ['remote:0:n1'], removed: [], modified: [], unchanged: 0 });
    const diff = diffNotes(undefined, local);
    expect(mergeNotes(undefined, local, diff, noChoices(), mergeDate, idMaker())).toEqual([{ ...local[0], id: 'new-1' }]);
  });

  it('pairs twin note ids in turn and keeps every twin', () => {
    const local = frozen([note({ id: 'x', title: 'One' }), note({ id: 'x', title: 'Two' })]);
    const remote = frozen([note({ id: 'x', title: 'One' }), note({ id: 'x', title: 'Two' }), note({ id: 'x', title: 'Three' })]);
    const diff = diffNotes(local, remote);
    expect(keys(diff)).toEqual({ added: ['remote:2:x'], removed: [], modified: [], unchanged: 2 });
    const merged = mergeNotes(local, remote, diff, noChoices(), mergeDate, idMaker());
    expect(merged.map((n) => [n.id, n.title])).toEqual([
      ['new-1', 'Three'],
      ['x', 'One'],
      ['new-2', 'Two'],
    ]);
  });
});
