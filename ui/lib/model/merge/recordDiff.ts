// Pairing this device's entries and notes with another vault's, and the
// differences between the pairs.

import { group, hostOf, isRecord, listOf, matchKey, text, type Fields, type Groups } from './diffInput';
import type {
  Added,
  AnyRecord,
  Diff,
  EntryDiff,
  EntryLabel,
  ItemKey,
  ListInput,
  Modified,
  NoteDiff,
  NoteLabel,
  PairingMode,
  Removed,
  StoredEntry,
  StoredNote,
} from './diffTypes';
import { entriesEqual, notesEqual } from './recordEquality';

interface Pairing {
  /** For each local position, the paired remote position, or -1. */
  remoteOf: Int32Array;
  /** 1 at each paired remote position. */
  remotePaired: Uint8Array;
  /** For each position, how many records of that side came before it with the same id. */
  localSeen: Uint32Array;
  remoteSeen: Uint32Array;
}

/**
 * For each position, how many records before it carry the same id as text, so
 * that no two items of a side share a key even where ids of other types read
 * alike (1 and "1", none and "undefined").
 */
function idSeen(list: readonly unknown[]): Uint32Array {
  const seen = new Uint32Array(list.length);
  const counts = new Map<string, number>();
  for (let i = 0; i < list.length; i++) {
    const r = list[i];
    if (!isRecord(r)) continue;
    const id = String((r as AnyRecord).id);
    const n = counts.get(id) ?? 0;
    seen[i] = n;
    counts.set(id, n + 1);
  }
  return seen;
}

/**
 * The n-th local record of a key pairs with the n-th remote record of that key,
 * so each record pairs at most once. By id, the counts are the id counts
 * themselves; by name, records whose key is empty never pair.
 */
function pair(local: readonly unknown[], remote: readonly unknown[], label: string, mode: PairingMode): Pairing {
  const byId = mode === 'id';
  const keyOf = byId ? (r: object) => (r as AnyRecord).id as unknown : (r: object) => matchKey((r as Fields)[label]);
  const remoteOf = new Int32Array(local.length).fill(-1);
  const remotePaired = new Uint8Array(remote.length);
  const keySeenRemote = new Uint32Array(remote.length);
  const groups: Groups = new Map();
  // By id, the pairing counts serve as the key counts while every id is a text.
  let textIds = true;
  for (let i = 0; i < remote.length; i++) {
    const r = remote[i];
    if (!isRecord(r)) continue;
    const key = keyOf(r);
    if (typeof key !== 'string') textIds = false;
    // An empty name has no group, so no local record pairs by it.
    if (!byId && key === '') continue;
    keySeenRemote[i] = group(groups, key, i);
  }
  const keySeenLocal = new Uint32Array(local.length);
  // Locals after the first of their key, counted only where a key repeats or
  // has no remote record: most keys appear once a side and cost one look-up.
  const more = new Map<unknown, number>();
  for (let i = 0; i < local.length; i++) {
    const l = local[i];
    if (!isRecord(l)) continue;
    const key = keyOf(l);
    if (typeof key !== 'string') textIds = false;
    const at = groups.get(key);
    let n = 0;
    let j = -1;
    if (typeof at === 'number' && remotePaired[at] === 0) j = at;
    else {
      const seen = more.get(key) ?? 0;
      more.set(key, seen + 1);
      // A lone remote record already taken was taken by the first local one.
      n = typeof at === 'number' ? seen + 1 : seen;
      if (Array.isArray(at) && n < at.length) j = at[n];
    }
    keySeenLocal[i] = n;
    if (j >= 0) {
      remoteOf[i] = j;
      remotePaired[j] = 1;
    }
  }
  if (byId && textIds) return { remoteOf, remotePaired, localSeen: keySeenLocal, remoteSeen: keySeenRemote };
  return { remoteOf, remotePaired, localSeen: idSeen(local), remoteSeen: idSeen(remote) };
}

const itemKey = (side: 'local' | 'remote', seen: number, id: unknown): ItemKey => `${side}:${seen}:${String(id)}`;

function diffLists<R extends AnyRecord, A extends object, D extends object, M extends object>(
  localIn: ListInput<R>,
  remoteIn: ListInput<R>,
  mode: PairingMode,
  label: string,
  equal: (a: R, b: R) => boolean,
  added: (r: R) => A,
  removed: (l: R) => D,
  modified: (l: R, r: R) => M,
): Diff<Added & A, Removed & D, Modified & M> {
  const local = listOf(localIn);
  const remote = listOf(remoteIn);
  const p = pair(local, remote, label, mode);
  const diff: Diff<Added & A, Removed & D, Modified & M> = { added: [], removed: [], modified: [], unchanged: 0 };
  for (let j = 0; j < remote.length; j++) {
    const r = remote[j];
    if (!isRecord(r) || p.remotePaired[j] === 1) continue;
    const key = itemKey('remote', p.remoteSeen[j], r.id);
    diff.added.push({ key, id: r.id, remoteId: r.id, remoteIndex: j, ...added(r) });
  }
  for (let i = 0; i < local.length; i++) {
    const l = local[i];
    if (!isRecord(l)) continue;
    const j = p.remoteOf[i];
    if (j < 0) {
      const key = itemKey('local', p.localSeen[i], l.id);
      diff.removed.push({ key, id: l.id, localId: l.id, localIndex: i, ...removed(l) });
      continue;
    }
    const r = remote[j];
    if (equal(l, r)) {
      diff.unchanged++;
      continue;
    }
    const key = itemKey('local', p.localSeen[i], l.id);
    diff.modified.push({
      key,
      id: l.id,
      localId: l.id,
      remoteId: r.id,
      localIndex: i,
      remoteIndex: j,
      ...modified(l, r),
    });
  }
  return diff;
}

/** The differences between this device's entries and another vault's. */
export function diffEntries(local: ListInput<StoredEntry>, remote: ListInput<StoredEntry>, mode: PairingMode = 'id'): EntryDiff {
  const label = (e: StoredEntry, url: unknown): EntryLabel => ({ name: text(e.name), domain: hostOf(url) });
  return diffLists(
    local,
    remote,
    mode,
    'name',
    entriesEqual,
    (r) => label(r, r.url),
    (l) => label(l, l.url),
    // An empty local address is the user's own choice and shows no domain.
    (l, r) => label(l, l.url ?? r.url),
  );
}

/** The differences between this device's notes and another vault's. */
export function diffNotes(local: ListInput<StoredNote>, remote: ListInput<StoredNote>, mode: PairingMode = 'id'): NoteDiff {
  const label = (n: StoredNote): NoteLabel => ({ title: text(n.title) });
  return diffLists(local, remote, mode, 'title', notesEqual, label, label, label);
}
