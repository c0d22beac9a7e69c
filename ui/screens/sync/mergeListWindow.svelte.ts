// The merge list draws only the rows near the view: heights are measured as
// rows are drawn and guessed for the rest, and the drawn slice follows the
// one scroller the wizard has.

import { flushSync } from 'svelte';
import { rowOffsets, rowSlice } from '../../lib/ui/windowing';
import type { Row } from './mergeRows';

/** Drawn beyond the view on each side, so scrolling and keyboard focus find rows. */
const margin = 600;

const rowSort = (row: Row) => (row.kind === 'group' ? 'group' : `${row.kind}|${row.of}`);
const firstGuess: Readonly<Record<string, number>> = {
  group: 34,
  'toggle|entry': 65,
  'toggle|note': 65,
  'card|entry': 220,
  'card|note': 300,
};

export class MergeListWindow {
  scroller = $state<HTMLElement | undefined>();
  listEl = $state<HTMLElement | undefined>();
  /** The scroll position from the list's top, and the view's height. */
  viewTop = $state(0);
  viewHeight = $state(0);
  readonly #rows: () => readonly Row[];
  // Measured heights by row key; `measured` tells the layout that some changed.
  readonly #heights = new Map<string, number>();
  #measured = $state(0);
  // The first measured height of each sort of row stands in for the rows not drawn yet, so
  // rows coming into view mostly measure as guessed and the layout is not redone.
  readonly #typical = new Map<string, number>();
  #observer: ResizeObserver | null = null;

  /** Made while a component sets up: the observer lives as long as the scroller. */
  constructor(rows: () => readonly Row[]) {
    this.#rows = rows;
    $effect(() => {
      const scroller = this.scroller;
      if (!scroller || typeof ResizeObserver === 'undefined') return;
      const ro = new ResizeObserver((entries) => this.#measure(entries));
      this.#observer = ro;
      ro.observe(scroller);
      for (const el of this.listEl?.querySelectorAll<HTMLElement>('[data-row-key]') ?? []) ro.observe(el);
      return () => {
        ro.disconnect();
        if (this.#observer === ro) this.#observer = null;
      };
    });
  }

  #estimate(row: Row): number {
    const sort = rowSort(row);
    return this.#typical.get(sort) ?? firstGuess[sort];
  }

  readonly offsets = $derived.by(() => {
    void this.#measured;
    const rows = this.#rows();
    const h = new Float64Array(rows.length);
    for (let i = 0; i < rows.length; i++) h[i] = this.#heights.get(rows[i].key) ?? this.#estimate(rows[i]);
    return rowOffsets(h);
  });
  readonly #shownHeight = $derived(this.viewHeight > 0 ? this.viewHeight : typeof window === 'undefined' ? 800 : window.innerHeight);
  readonly slice = $derived(rowSlice(this.offsets, this.viewTop, this.#shownHeight, margin));
  readonly drawn = $derived.by(() => this.#rows().slice(this.slice.first, this.slice.end));

  readonly follow = (): void => {
    const { scroller, listEl } = this;
    if (!scroller) return;
    const active = document.activeElement;
    const focusedRow = active instanceof HTMLElement && listEl?.contains(active) ? active.closest('[data-row-key]') : null;
    this.viewTop = scroller.scrollTop - (listEl?.offsetTop ?? 0);
    this.viewHeight = scroller.clientHeight;
    if (focusedRow === null || !listEl) return;
    flushSync();
    if (focusedRow.isConnected) return;
    // The focused row was scrolled out of the drawn ones: the first control in
    // view takes the focus, so the keyboard keeps working where the user is.
    const inView = [...listEl.querySelectorAll<HTMLElement>('[data-row-key]')].find(
      (el) => this.offsets[Number(el.dataset.index) + 1] > this.viewTop && el.querySelector('button') !== null,
    );
    inView?.querySelector('button')?.focus({ preventScroll: true });
  };

  toTop(): void {
    if (this.scroller) this.scroller.scrollTop = 0;
    this.follow();
  }

  /** Back to the top without a flush, for an effect; the scroll event brings the view along. */
  resetTop(): void {
    if (this.scroller) this.scroller.scrollTop = 0;
    this.viewTop = 0;
  }

  #measure(entries: ResizeObserverEntry[]): void {
    const rows = this.#rows();
    let changed = false;
    let shift = 0;
    for (const entry of entries) {
      const el = entry.target as HTMLElement;
      if (el === this.scroller) {
        this.follow();
        continue;
      }
      const key = el.dataset.rowKey;
      if (key === undefined || !el.isConnected) continue;
      const height = el.offsetHeight;
      if (height <= 0) continue;
      const index = Number(el.dataset.index);
      const old = this.#heights.get(key) ?? (rows[index]?.key === key ? this.#estimate(rows[index]) : height);
      // Kept even when it matches the guess: a later guess must not move a measured row.
      this.#heights.set(key, height);
      if (Math.abs(old - height) < 0.5) continue;
      // Only the first: a later change would move every row not drawn yet, above the view too.
      if (rows[index]?.key === key && !this.#typical.has(rowSort(rows[index]))) this.#typical.set(rowSort(rows[index]), height);
      changed = true;
      // A row above the view that grew or shrank would move what the user is reading.
      if (rows[index]?.key === key && this.offsets[index] + old <= this.viewTop) shift += height - old;
    }
    if (!changed) return;
    this.#measured++;
    if (shift !== 0 && this.scroller) {
      this.scroller.scrollTop += shift;
      this.follow();
    }
  }

  readonly observeRow = (el: HTMLElement) => {
    this.#observer?.observe(el);
    return () => this.#observer?.unobserve(el);
  };
}
