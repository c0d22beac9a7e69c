// The audit's flagged rows drawn through `windowing`: only the rows near the
// scrolled view are in the page, the rest stand as empty space above and below
// them. Rows differ in height (a reuse line wraps), so each drawn row's height
// is kept by its entry's id as it is laid out, and rows not yet drawn count as
// the last height seen. Made while a component is created, so its effects
// belong to it.

import { flushSync } from 'svelte';
import { rowOffsets, rowSlice, type RowSlice } from '../../lib/ui/windowing';

export interface AuditWindowOptions {
  /** The rows' ids in order (reactive). */
  ids: () => readonly string[];
  /** The space between two rows, counted with the row above it. */
  gap: number;
  /** The height of a row before any is measured. */
  rowHeight: number;
  /** Selector of a drawn row's focusable element, which carries `data-index`. */
  rowSelector: string;
}

export class AuditWindow {
  list = $state<HTMLElement | undefined>();
  #scroller = $state<HTMLElement | null>(null);
  #scrollTop = $state(0);
  #viewHeight = $state(0);
  /** Where the list starts in the scroller's content. */
  #listTop = $state(0);
  /** Bumped when a drawn row's height changes. */
  #measured = $state(0);
  #estimate: number;
  readonly #heights = new Map<string, number>();
  readonly #ids = new WeakMap<Element, string>();
  #rows: ResizeObserver | undefined;
  readonly #options: AuditWindowOptions;

  readonly #offsets: Float64Array = $derived.by(() => {
    void this.#measured;
    const { gap } = this.#options;
    return rowOffsets(this.#options.ids().map((id) => (this.#heights.get(id) ?? this.#estimate) + gap));
  });

  /** The rows to draw and the space standing for the others. */
  readonly slice: RowSlice = $derived.by(() => {
    // Before the scroller is measured (or with none), the window's height stands in for it.
    const view = this.#viewHeight > 0 ? this.#viewHeight : typeof window === 'undefined' ? 800 : window.innerHeight;
    // A screen's worth either side: Tab and the arrow keys always find the next row drawn.
    return rowSlice(this.#offsets, this.#scrollTop - this.#listTop, view, Math.max(400, view));
  });

  constructor(options: AuditWindowOptions) {
    this.#options = options;
    this.#estimate = options.rowHeight;

    $effect(() => {
      const list = this.list;
      if (!list) return;
      const scroller = scrollerOf(list);
      this.#scroller = scroller;
      if (!scroller) return;
      const follow = () => this.#follow();
      scroller.addEventListener('scroll', follow, { passive: true });
      let observer: ResizeObserver | undefined;
      if (typeof ResizeObserver !== 'undefined') {
        observer = new ResizeObserver(() => {
          this.#viewHeight = scroller.clientHeight;
          this.#listTop = listTopIn(scroller, list);
        });
        observer.observe(scroller);
      }
      this.#viewHeight = scroller.clientHeight;
      this.#listTop = listTopIn(scroller, list);
      return () => {
        scroller.removeEventListener('scroll', follow);
        observer?.disconnect();
        this.#rows?.disconnect();
        this.#rows = undefined;
      };
    });
  }

  /** What stands above the list (a notice, the page's head) may have changed its height. */
  placed(): void {
    const scroller = this.#scroller;
    if (scroller && this.list) this.#listTop = listTopIn(scroller, this.list);
  }

  /**
   * For each drawn row (an action): its height is kept as the layout gives it,
   * without a forced layout of its own (a resize observer reports after layout).
   */
  readonly measure = (row: HTMLElement, id: string): { destroy: () => void } | void => {
    if (typeof ResizeObserver === 'undefined') return;
    this.#rows ??= new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const rowId = this.#ids.get(entry.target);
        const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.target.getBoundingClientRect().height;
        if (rowId === undefined || height <= 0) continue;
        this.#estimate = height;
        if (Math.abs((this.#heights.get(rowId) ?? -1) - height) > 0.5) {
          this.#heights.set(rowId, height);
          changed = true;
        }
      }
      if (changed) this.#measured++;
    });
    this.#ids.set(row, id);
    this.#rows.observe(row);
    return { destroy: () => this.#rows?.unobserve(row) };
  };

  #follow(): void {
    const scroller = this.#scroller;
    const list = this.list;
    if (!scroller || !list) return;
    const active = document.activeElement;
    const rowHadFocus = active instanceof HTMLElement && active.matches(this.#options.rowSelector) && list.contains(active);
    this.#scrollTop = scroller.scrollTop;
    if (!rowHadFocus) return;
    flushSync();
    if (list.contains(document.activeElement)) return;
    // The focused row was scrolled out of the drawn ones: the first row in view takes the focus.
    const top = scroller.getBoundingClientRect().top;
    const rows = [...list.querySelectorAll<HTMLElement>(this.#options.rowSelector)];
    const inView = rows.find((r) => r.getBoundingClientRect().bottom > top) ?? rows[0];
    inView?.focus({ preventScroll: true });
  }
}

/** The view's scroll area: the frame's pane or the full screen. */
function scrollerOf(el: HTMLElement): HTMLElement | null {
  return el.closest<HTMLElement>('.ds-detail-scroll, .screen-scroll');
}

function listTopIn(scroller: HTMLElement, list: HTMLElement): number {
  return list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
}
