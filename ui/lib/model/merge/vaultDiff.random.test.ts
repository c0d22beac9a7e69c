import { describe, expect, it } from 'vitest';
import type { Category, Entry, Note } from '../records';
import {
  diffEntries,
  diffNotes,
  diffSettings,
  entriesEqual,
  entryChangedFields,
  mergeEntries,
  mergeNotes,
  noteChangedFields,
  type EntryDiff,
  type MergeChoices,
  type ModifiedChoice,
  type NoteDiff,
} from './vaultDiff';
import {
  march5,
  entry,
  note,
  cat,
  settings,
  frozen,
  mergeDate,
  idMaker,
  choices,
  type Rec,
  canonical,
  isObject,
  checkMerge,
  checkCategoryMerge,
} from './diffTestKit';
import { seeded } from '../../../testing/seededRandom';

// ---- seeded random pairs ------------------------------------------------------

type Random = ReturnType<typeof seeded>;

const idPool = ['a', 'b', 'c', 'd', 'e'];
const namePool = ['Mail', 'mail ', 'Bank', '', ' ', 'Caf\u00e9', 'Cafe\u0301', 'Straße', 'STRASSE', '🔑', 'בנק', 'İ'];
const usedPool: unknown[] = [0, 1, march5, march5 + 1, -1, 8.64e15, 9e15, undefined, null];

function randomEntry(rnd: Random): Entry {
  const e = entry({
    id: rnd.pick(idPool),
    name: rnd.pick(namePool),
    url: rnd.pick(['a.example.com', '', 'not a url', 'b.example.org']),
    password: rnd.pick(['x', 'y']),
    used: rnd.pick(usedPool) as number,
  });
  if (rnd.next() < 0.3) e.type = rnd.pick(['card', 'env', 'password' as never, undefined]);
  if (rnd.next() < 0.3) e.cardCvv = rnd.pick(['', '123', undefined]);
  if (rnd.next() < 0.3) e.keyFiles = rnd.pick([[], [{ name: 'k', data: 'AA==' }]]);
  if (rnd.next() < 0.2) e.securityQuestions = [{ label: 'q', value: rnd.pick(['1', '2']) }];
  if (rnd.next() < 0.2) delete (e as Partial<Entry>).url;
  return e;
}

function randomNote(rnd: Random): Note {
  return note({
    id: rnd.pick(idPool),
    title: rnd.pick(namePool),
    text: rnd.pick(['a', 'b']),
    used: rnd.pick(usedPool) as number,
  });
}

/** A remote list made from the local one: some records copied, some changed, some new, shuffled a little. */
function remoteFrom<T extends { id: string }>(rnd: Random, local: T[], make: (r: Random) => T, change: (r: Random, t: T) => T): T[] {
  const out: T[] = [];
  for (const l of local) {
    const roll = rnd.next();
    if (roll < 0.4) out.push(structuredClone(l));
    else if (roll < 0.7) out.push(change(rnd, structuredClone(l)));
  }
  const extra = rnd.int(4);
  for (let i = 0; i < extra; i++) out.splice(rnd.int(out.length + 1), 0, make(rnd));
  return out;
}

function randomChoices(rnd: Random, diff: EntryDiff | NoteDiff): MergeChoices {
  const c = choices();
  const addedDrop = c.addedDrop as Set<string>;
  const removedDrop = c.removedDrop as Set<string>;
  const modifiedChoice = c.modifiedChoice as Map<string, ModifiedChoice>;
  for (const i of diff.added) if (rnd.next() < 0.4) addedDrop.add(i.key);
  for (const i of diff.removed) if (rnd.next() < 0.4) removedDrop.add(i.key);
  for (const i of diff.modified) {
    const choice = rnd.pick([undefined, 'device', 'drive', 'both'] as const);
    if (choice) modifiedChoice.set(i.key, choice);
  }
  // Decisions left from records that have gone since.
  if (rnd.next() < 0.3) addedDrop.add('remote:0:gone');
  if (rnd.next() < 0.3) removedDrop.add('local:3:a');
  return c;
}

/** The pairs as the n-th record of a key with the n-th of that key, found the slow way. */
function referencePairs(local: readonly Rec[], remote: readonly Rec[], keyOf: (r: Rec) => unknown, pairs: (k: unknown) => boolean) {
  const taken = new Set<number>();
  const found: [number, number][] = [];
  local.forEach((l, i) => {
    if (!isObject(l)) return;
    const k = keyOf(l);
    if (!pairs(k)) return;
    const j = remote.findIndex((r, j) => isObject(r) && !taken.has(j) && keyOf(r) === k);
    if (j >= 0) {
      taken.add(j);
      found.push([i, j]);
    }
  });
  return found;
}

/** The key an item of that side should have: the side, how many earlier records share its id, the id. */
function referenceKey(side: 'local' | 'remote', list: readonly Rec[], index: number): string {
  const id = list[index].id;
  const before = list.slice(0, index).filter((r) => isObject(r) && r.id === id).length;
  return `${side}:${before}:${id}`;
}

function checkDiff(
  localIn: readonly Rec[] | undefined,
  remoteIn: readonly Rec[] | undefined,
  diff: EntryDiff | NoteDiff,
  mode: string,
  label: string,
  changed: (a: Rec, b: Rec) => string[],
) {
  const local = localIn ?? [];
  const remote = remoteIn ?? [];
  const keyOf = mode === 'id' ? (r: Rec) => r.id : (r: Rec) => String(r[label]).trim().toLowerCase();
  const pairs = referencePairs(local, remote, keyOf, (k) => mode === 'id' || k !== '');
  const paired = pairs.filter(([i, j]) => changed(local[i], remote[j]).length > 0);
  expect(diff.modified.map((m) => [m.localIndex, m.remoteIndex])).toEqual(paired);
  expect(diff.unchanged).toBe(pairs.length - paired.length);
  const pairedLocal = new Set(pairs.map(([i]) => i));
  const pairedRemote = new Set(pairs.map(([, j]) => j));
  expect(diff.removed.map((r) => r.localIndex)).toEqual(local.map((_, i) => i).filter((i) => isObject(local[i]) && !pairedLocal.has(i)));
  expect(diff.added.map((r) => r.remoteIndex)).toEqual(remote.map((_, j) => j).filter((j) => isObject(remote[j]) && !pairedRemote.has(j)));
  for (const item of diff.added) expect(item.key).toBe(referenceKey('remote', remote, item.remoteIndex));
  for (const item of [...diff.removed, ...diff.modified]) expect(item.key).toBe(referenceKey('local', local, item.localIndex));
}

/** Now and then a value that is no record somewhere in the list, or no list at all. */
function withGaps<T>(rnd: Random, list: T[]): T[] | undefined {
  if (rnd.next() < 0.05) return undefined;
  const out: T[] = [...list];
  while (rnd.next() < 0.15) out.splice(rnd.int(out.length + 1), 0, rnd.pick([null, 7, 'x']) as T);
  return out;
}

/** Categories as a multiset: the same items, repeats counted, in any order. */
const sameItems = (a: readonly Category[], b: readonly Category[]) =>
  canonical([...a].map(canonical).sort()) === canonical([...b].map(canonical).sort());

describe('seeded random pairs', () => {
  // 200 rounds in four parts of 50, each from its own seed: the same number of
  // pairs, and no one test near the time limit on a loaded machine.
  it.each([20250305, 20250306, 20250307, 20250308])(
    'keeps every record, unticked or given up by a choice aside, with unique ids (seed %i)',
    (seed) => {
      const rnd = seeded(seed);
      for (let round = 0; round < 50; round++) {
        const mode = rnd.pick(['id', 'name']);
        const local = frozen(Array.from({ length: rnd.int(8) }, () => randomEntry(rnd)));
        const remote = frozen(remoteFrom(rnd, local, randomEntry, (r, e) => ({ ...e, ...randomEntry(r), id: e.id })));
        const localNotes = frozen(Array.from({ length: rnd.int(6) }, () => randomNote(rnd)));
        const remoteNotes = frozen(remoteFrom(rnd, localNotes, randomNote, (r, n) => ({ ...n, text: r.pick(['a', 'c']) })));
        const localCats = frozen(Array.from({ length: rnd.int(4) }, () => cat(rnd.pick(idPool.slice(0, 3)), rnd.pick(['A', 'B']))));
        const randomCat = () => cat(rnd.pick(idPool.slice(0, 3)), rnd.pick(['A', 'B']));
        // Half the time Drive holds this device's categories reordered, one of them maybe replaced.
        const remoteCats = frozen(
          rnd.next() < 0.5
            ? Array.from({ length: rnd.int(4) }, randomCat)
            : [...localCats].sort(() => rnd.next() - 0.5).map((c, i) => (i === 0 && rnd.next() < 0.5 ? randomCat() : c)),
        );
        const gaps = frozen([withGaps(rnd, local), withGaps(rnd, remote), withGaps(rnd, localNotes), withGaps(rnd, remoteNotes)]);
        const before = structuredClone([local, remote, localNotes, remoteNotes, localCats, remoteCats, gaps]);
        // Now and then a new id that is already taken.
        const fresh = idMaker(`r${round}`);
        const newId = () => (rnd.next() < 0.2 ? rnd.pick(idPool) : fresh());

        const diff = diffEntries(local, remote, mode);
        checkDiff(local as unknown as Rec[], remote as unknown as Rec[], diff, mode, 'name', (a, b) =>
          entryChangedFields(a as never, b as never),
        );
        for (const m of diff.modified) expect(entriesEqual(local[m.localIndex], remote[m.remoteIndex])).toBe(false);
        const decided = randomChoices(rnd, diff);
        const merged = mergeEntries(local, remote, diff, decided, mergeDate, newId);
        checkMerge('entries', local, remote, diff, decided, merged as Rec[]);

        const noteDiff = diffNotes(localNotes, remoteNotes, mode);
        checkDiff(localNotes as unknown as Rec[], remoteNotes as unknown as Rec[], noteDiff, mode, 'title', (a, b) =>
          noteChangedFields(a as never, b as never),
        );
        const noteChoices = randomChoices(rnd, noteDiff);
        const mergedNotes = mergeNotes(localNotes, remoteNotes, noteDiff, noteChoices, mergeDate, newId);
        checkMerge('notes', localNotes, remoteNotes, noteDiff, noteChoices, mergedNotes as unknown as Rec[]);

        const kept = rnd.next() < 0.5 ? localCats : remoteCats;
        const other = kept === localCats ? remoteCats : localCats;
        checkCategoryMerge(kept, other);

        const changedCats = diffSettings(settings({ categories: localCats }), settings({ categories: remoteCats })).changed;
        expect(changedCats).toEqual(
          sameItems(localCats, remoteCats) ? [] : [{ field: 'categories', local: localCats.length, remote: remoteCats.length }],
        );

        // The same lists with values that are no records among them, or missing.
        const [gapLocal, gapRemote, gapLocalNotes, gapRemoteNotes] = gaps as unknown as (Rec[] | undefined)[];
        const gapDiff = diffEntries(gapLocal as never, gapRemote as never, mode);
        checkDiff(gapLocal, gapRemote, gapDiff, mode, 'name', (a, b) => entryChangedFields(a as never, b as never));
        const gapChoices = randomChoices(rnd, gapDiff);
        const gapMerged = mergeEntries(gapLocal as never, gapRemote as never, gapDiff, gapChoices, mergeDate, newId);
        checkMerge('entries', gapLocal, gapRemote, gapDiff, gapChoices, gapMerged as Rec[]);
        const gapNoteDiff = diffNotes(gapLocalNotes as never, gapRemoteNotes as never, mode);
        checkDiff(gapLocalNotes, gapRemoteNotes, gapNoteDiff, mode, 'title', (a, b) => noteChangedFields(a as never, b as never));
        const gapNoteChoices = randomChoices(rnd, gapNoteDiff);
        const gapMergedNotes = mergeNotes(gapLocalNotes as never, gapRemoteNotes as never, gapNoteDiff, gapNoteChoices, mergeDate, newId);
        checkMerge('notes', gapLocalNotes, gapRemoteNotes, gapNoteDiff, gapNoteChoices, gapMergedNotes as unknown as Rec[]);

        expect([local, remote, localNotes, remoteNotes, localCats, remoteCats, gaps]).toEqual(before);
      }
    },
  );
});
