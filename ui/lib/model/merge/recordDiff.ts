// Pairing this device's entries and notes with another vault's, and the
// differences between the pairs.

import { hostOf, isRecord, listOf, matchKey, text, type Fields } from './diffInput';
import { idSeen, idSeenAt, localIdGroups, localIdSeen, localNameGroups } from './localIndex';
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
  /** For each local position, how many records before it carry the same id as text. */
  localSeen: Uint32Array;
  /** As `localSeen` for the remote side; right only at the positions left unpaired. */
  remoteSeen: Uint32Array;
}

/**
 * The n-th local record of a key pairs with the n-th remote record of that key,
 * so each record pairs at most once. By id, the counts are the id counts
 * themselves; by name, records whose key is empty never pair. The local
 * side's groups are kept with its list (see localIndex); the remote side is
 * walked once against them.
 */
function pair(local: readonly unknown[], remote: readonly unknown[], label: string, mode: PairingMode): Pairing {
  const byId = mode === 'id';
  const groups = byId ? localIdGroups(local, label) : localNameGroups(local, label);
  const { byKey, byText, start, members } = groups;
  const remoteOf = new Int32Array(local.length).fill(-1);
  const remotePaired = new Uint8Array(remote.length);
  // How many remote records of each local group came so far.
  const taken = new Uint32Array(start.length - 1);
  // By id, the pairing counts serve as the id counts while every id is a text;
  // those are counted here for ids this device lacks.
  const keySeenRemote = byId ? new Uint32Array(remote.length) : null;
  const more = new Map<unknown, number>();
  let textIds = groups.textKeys;
  for (let j = 0; j < remote.length; j++) {
    const r = remote[j];
    if (!isRecord(r)) continue;
    let g: number | undefined;
    if (byId) {
      const id = (r as AnyRecord).id as unknown;
      if (typeof id !== 'string') textIds = false;
      g = byKey.get(id);
      if (g === undefined) {
        const n = more.get(id) ?? 0;
        more.set(id, n + 1);
        keySeenRemote![j] = n;
        continue;
      }
    } else {
      const name = (r as Fields)[label];
      g = typeof name === 'string' ? byText!.get(name) : undefined;
      if (g === undefined) {
        const key = matchKey(name);
        if (key === '') continue;
        g = byKey.get(key);
        if (g === undefined) continue;
      }
    }
    const n = taken[g]++;
    if (keySeenRemote) keySeenRemote[j] = n;
    if (n < start[g + 1] - start[g]) {
      remoteOf[members[start[g] + n]] = j;
      remotePaired[j] = 1;
    }
  }
  if (byId && textIds) return { remoteOf, remotePaired, localSeen: groups.seen, remoteSeen: keySeenRemote! };
  return {
    remoteOf,
    remotePaired,
    localSeen: localIdSeen(local, label),
    remoteSeen: byId ? idSeen(remote) : idSeenAt(remote, remotePaired),
  };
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
