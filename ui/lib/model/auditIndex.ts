// The audit kept up to date per changed record: an edit touches one password,
// so only the entries holding it (the edited one, and those it is reused with)
// are audited again, and the report's sorted rows move by one place each
// rather than the whole vault being scored, counted and sorted afresh. Every
// answer equals what `auditReport` makes from the same lists.

import { notedReplacements } from './listMemo';
import { auditReport, issueWeight, type AuditIssue, type AuditRecord, type AuditReport, type Audited, type ScoreFn } from './audit';

// Beyond this many changed records the whole report is made again: cheaper than many moves.
const deltaLimit = 64;

const collator = new Intl.Collator();

function maskOf(issues: readonly AuditIssue[]): number {
  let m = 0;
  for (const i of issues) m |= i === 'breached' ? 1 : i === 'weak' ? 2 : i === 'short' ? 4 : 8;
  return m;
}

function issuesOf(mask: number): AuditIssue[] {
  const out: AuditIssue[] = [];
  if (mask & 1) out.push('breached');
  if (mask & 2) out.push('weak');
  if (mask & 4) out.push('short');
  if (mask & 8) out.push('reused');
  return out;
}

interface Kept<E extends Audited> {
  entries: readonly E[];
  breached: ReadonlySet<string> | null;
  report: AuditReport<E>;
  /** Each flagged entry's record. */
  recordOf: Map<E, AuditRecord<E>>;
  /** Every entry by id; absent when two entries share one (the report is then always made afresh). */
  ids: Map<string, E> | null;
}

/** What lies between the common start and the common end of two lists; null when it is long. */
function changedStretch<E>(old: readonly E[], now: readonly E[]): { removed: E[]; added: E[] } | null {
  // The records the store replaced, when it noted them: no walk to find them.
  const noted = notedReplacements(old, now);
  if (noted && noted.length <= deltaLimit / 2) return { removed: noted.map((i) => old[i]), added: noted.map((i) => now[i]) };
  let start = 0;
  const shortest = Math.min(old.length, now.length);
  while (start < shortest && old[start] === now[start]) start++;
  let endOld = old.length;
  let endNew = now.length;
  while (endOld > start && endNew > start && old[endOld - 1] === now[endNew - 1]) {
    endOld--;
    endNew--;
  }
  if (endOld - start + (endNew - start) > deltaLimit) return null;
  return { removed: old.slice(start, endOld), added: now.slice(start, endNew) };
}

export class AuditIndex<E extends Audited> {
  #kept: Kept<E> | null = null;

  /**
   * The passwords of the entries added since the last report, when the next
   * one can follow from it; null when every password is read again. The
   * others were scored for the last report.
   */
  newPasswords(entries: readonly E[]): string[] | null {
    const k = this.#kept;
    if (!k || !k.ids) return null;
    const stretch = changedStretch(k.entries, entries);
    return stretch ? stretch.added.map((e) => e.password ?? '') : null;
  }

  /** Forgets everything (a lock, new scores): the next answer is made afresh. */
  clear(): void {
    this.#kept = null;
  }

  report(entries: readonly E[], breached: ReadonlySet<string> | null, score: ScoreFn): AuditReport<E> {
    const k = this.#kept;
    if (k && k.entries === entries && k.breached === breached) return k.report;
    if (k && k.ids) {
      const next = this.#delta(k, entries, breached, score);
      if (next) return next;
    }
    return this.#full(entries, breached, score, k?.report ?? null);
  }

  #full(entries: readonly E[], breached: ReadonlySet<string> | null, score: ScoreFn, previous: AuditReport<E> | null): AuditReport<E> {
    const report = auditReport(entries, breached, score, previous);
    const recordOf = new Map<E, AuditRecord<E>>();
    for (const r of report.perEntry) recordOf.set(r.entry, r);
    let ids: Map<string, E> | null = new Map();
    for (const e of entries) ids.set(e.id, e);
    if (ids.size !== entries.length) ids = null;
    this.#kept = { entries, breached, report, recordOf, ids };
    return report;
  }

  /** The report after a few changed records, or null when it is better made afresh. */
  #delta(k: Kept<E>, entries: readonly E[], breached: ReadonlySet<string> | null, score: ScoreFn): AuditReport<E> | null {
    const stretch = changedStretch(k.entries, entries);
    if (!stretch) return null;
    const { removed, added } = stretch;
    // A record that only moved changes the order of equal rows: made afresh.
    const addedSet = new Set(added);
    if (removed.some((e) => addedSet.has(e))) return null;

    // Breached ids that came or went.
    const flipped = new Set<string>();
    if (breached !== k.breached) {
      const was = k.breached ?? new Set<string>();
      const now = breached ?? new Set<string>();
      for (const id of now) if (!was.has(id)) flipped.add(id);
      for (const id of was) if (!now.has(id)) flipped.add(id);
      if (flipped.size > deltaLimit) return null;
    }

    // Kept maps change in place (a bail-out below makes them afresh); the
    // counts are copied, since the last report's rows are told apart by them.
    const ids = k.ids!;
    const counts = new Map(k.report.reuseCounts);
    const before = new Map<string, number>();
    const touch = (p: string | undefined, by: number) => {
      if (!p) return;
      const n = counts.get(p) ?? 0;
      if (!before.has(p)) before.set(p, n);
      if (n + by === 0) counts.delete(p);
      else counts.set(p, n + by);
    };
    for (const e of removed) {
      ids.delete(e.id);
      touch(e.password, -1);
    }
    for (const e of added) {
      if (ids.has(e.id)) return null;
      ids.set(e.id, e);
      touch(e.password, 1);
    }

    // Entries to audit again: the added ones, those whose breached state
    // flipped, and those sharing a password whose reuse count changed.
    const redo = new Set<E>(added);
    const recount = new Set<string>();
    for (const [p, n] of before) {
      const now = counts.get(p) ?? 0;
      if (now !== n && (now >= 2 || n >= 2)) recount.add(p);
    }
    if (recount.size > 0 || flipped.size > 0) {
      for (const e of entries) {
        if ((e.password && recount.has(e.password)) || flipped.has(e.id)) redo.add(e);
      }
    }

    const recordOf = k.recordOf;
    const perEntry = k.report.perEntry.slice();
    const drop = (e: E) => {
      const r = recordOf.get(e);
      if (!r) return;
      recordOf.delete(e);
      perEntry.splice(perEntry.indexOf(r), 1);
    };
    for (const e of removed) drop(e);

    let position: Map<E, number> | null = null;
    const positionOf = (e: E) => {
      if (!position) {
        position = new Map();
        entries.forEach((x, i) => position!.set(x, i));
      }
      return position.get(e)!;
    };
    // Heavier first, then by name, then in the vault's order: as the full sort.
    const precedes = (a: AuditRecord<E>, wa: number, b: AuditRecord<E>) =>
      wa - issueWeight(b.issues) || collator.compare(b.entry.name, a.entry.name) || positionOf(b.entry) - positionOf(a.entry);
    const insert = (r: AuditRecord<E>) => {
      const w = issueWeight(r.issues);
      let lo = 0;
      let hi = perEntry.length;
      while (lo < hi) {
        const mid = (lo + hi) >>> 1;
        if (precedes(r, w, perEntry[mid]) > 0) hi = mid;
        else lo = mid + 1;
      }
      perEntry.splice(lo, 0, r);
      recordOf.set(r.entry, r);
    };

    for (const e of redo) {
      const p = e.password;
      let mask = breached?.has(e.id) ? 1 : 0;
      if (p) {
        if (score(p) <= 2) mask |= 2;
        if (p.length < 8) mask |= 4;
        if ((counts.get(p) ?? 0) >= 2) mask |= 8;
      }
      const had = recordOf.get(e);
      if (had && maskOf(had.issues) === mask && !((mask & 8) !== 0 && p && recount.has(p))) continue;
      drop(e);
      if (mask !== 0) insert({ entry: e, issues: issuesOf(mask) });
    }

    const weak: E[] = [];
    const reused: E[] = [];
    const short: E[] = [];
    const hit: E[] = [];
    for (const e of entries) {
      const r = recordOf.get(e);
      if (!r) continue;
      const m = maskOf(r.issues);
      if (m & 1) hit.push(e);
      if (m & 2) weak.push(e);
      if (m & 4) short.push(e);
      if (m & 8) reused.push(e);
    }
    const report: AuditReport<E> = { weak, reused, short, breached: hit, perEntry, reuseCounts: counts, total: perEntry.length };
    this.#kept = { entries, breached, report, recordOf, ids };
    return report;
  }
}
