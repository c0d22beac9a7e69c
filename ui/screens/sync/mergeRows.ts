// The rows of one merge step as the wizard's list draws them: a heading per
// kind of record, then a toggle (added, removed) or a card (modified) per item.
// Without the decisions, so a toggle redraws a row, not the list.

import type { Entry, Note } from '../../lib/model/records';
import type { StoredEntry, StoredNote } from '../../lib/model/vault';
import { recordAt, type MergeStep } from '../../lib/model/merge/mergeWizard';
import type { EntryDiff, ItemKey, NoteDiff } from '../../lib/model/merge/vaultDiff';

export type Row =
  | { kind: 'group'; key: string; group: 'entries' | 'notes'; n: number }
  | { kind: 'toggle'; key: string; of: 'entry'; itemKey: ItemKey; record: StoredEntry; domain: string | null }
  | { kind: 'toggle'; key: string; of: 'note'; itemKey: ItemKey; record: StoredNote }
  | { kind: 'card'; key: string; of: 'entry'; itemKey: ItemKey; local: StoredEntry; remote: StoredEntry }
  | { kind: 'card'; key: string; of: 'note'; itemKey: ItemKey; local: StoredNote; remote: StoredNote };

export type ToggleRow = Extract<Row, { kind: 'toggle' }>;
export type CardRow = Extract<Row, { kind: 'card' }>;

/** Both sides' lists, as the diffs were made from them. */
export interface MergeLists {
  localEntries: readonly unknown[];
  remoteEntries: readonly unknown[];
  localNotes: readonly unknown[];
  remoteNotes: readonly unknown[];
}

export function mergeRows(step: MergeStep | null, entryDiff: EntryDiff, noteDiff: NoteDiff, lists: MergeLists): Row[] {
  const { localEntries, remoteEntries, localNotes, remoteNotes } = lists;
  const out: Row[] = [];
  if (step === null) return out;
  const entryItems: Row[] = [];
  const noteItems: Row[] = [];
  if (step === 'modified') {
    for (const item of entryDiff.modified) {
      const local = recordAt<Entry>(localEntries, item.localIndex, item.localId);
      const remote = recordAt<Entry>(remoteEntries, item.remoteIndex, item.remoteId);
      if (local && remote)
        entryItems.push({ kind: 'card', key: `${step}|entry|${item.key}`, of: 'entry', itemKey: item.key, local, remote });
    }
    for (const item of noteDiff.modified) {
      const local = recordAt<Note>(localNotes, item.localIndex, item.localId);
      const remote = recordAt<Note>(remoteNotes, item.remoteIndex, item.remoteId);
      if (local && remote) noteItems.push({ kind: 'card', key: `${step}|note|${item.key}`, of: 'note', itemKey: item.key, local, remote });
    }
  } else {
    // An added record is read from the other side, a removed one from this device.
    const added = step === 'added';
    const entries = added ? remoteEntries : localEntries;
    const notes = added ? remoteNotes : localNotes;
    const at = (item: { remoteIndex: number; remoteId: string } | { localIndex: number; localId: string }) =>
      'remoteIndex' in item ? ([item.remoteIndex, item.remoteId] as const) : ([item.localIndex, item.localId] as const);
    for (const item of entryDiff[step]) {
      const record = recordAt<Entry>(entries, ...at(item));
      if (record)
        entryItems.push({
          kind: 'toggle',
          key: `${step}|entry|${item.key}`,
          of: 'entry',
          itemKey: item.key,
          record,
          domain: item.domain,
        });
    }
    for (const item of noteDiff[step]) {
      const record = recordAt<Note>(notes, ...at(item));
      if (record) noteItems.push({ kind: 'toggle', key: `${step}|note|${item.key}`, of: 'note', itemKey: item.key, record });
    }
  }
  const entryCount = entryDiff[step].length;
  const noteCount = noteDiff[step].length;
  if (entryCount > 0) out.push({ kind: 'group', key: `${step}|group|entries`, group: 'entries', n: entryCount }, ...entryItems);
  if (noteCount > 0) out.push({ kind: 'group', key: `${step}|group|notes`, group: 'notes', n: noteCount }, ...noteItems);
  return out;
}
