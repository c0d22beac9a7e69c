// A grouped list drawn through `windowing`: the scroller's height, the row and
// header heights measured from the drawn elements, and the window of groups and
// rows to draw. Made while a component is created, so its effects belong to it.

import { flushSync, untrack } from 'svelte';
import { rowTop, rowAt, scrollToShow } from './entryColumn';
import { groupOffset, layoutGroups, visibleWindow, type ListLayout, type ListWindow } from './windowing';

export interface VirtualListOptions {
  /** The person's display settings (reactive): rows are measured again when the text scale changes. */
  display: { readonly textScale: unknown; readonly reduceMotion: boolean };
  /** The groups in order, read where the layout is made (reactive). */
  groups: () => readonly { key: string; count: number }[];
  /** The styled heights at text scale 1, until drawn rows can be measured. */
  rowHeight: number;
  headerHeight: number;
  /** Selectors of a drawn row and a drawn group header inside the scroller. */
  rowSelector: string;
  headerSelector: string;
  /** Drawn beyond the view on each side, so keyboard focus and scrolling find rows. */
  overscan?: number;
  /**
   * The window moves in steps of this many pixels (0: with every scroll event). Between steps a
   * scroll changes nothing in the document, so the frame only moves what is already painted.
   */
  band?: number;
  /** Read reactively: a change (a new view or filter) scrolls back to the top. */
  resetOn?: () => unknown;
  /** The selected row's id (reactive) and its position in the list: a selection made elsewhere is scrolled into view. */
  selectedId?: () => string | null;
  indexOf?: (id: string) => number | undefined;
  /**
   * The focused row was scrolled out of the drawn ones: the component moves its Tab stop to
   * this row (the first in view), which then takes the focus so the keys keep working.
   */
  onFocusScrolledAway?: (index: number) => void;
}

export class VirtualList {
  scroller = $state<HTMLElement | undefined>();
  scrollTop = $state(0);
  viewHeight = $state(0);
  rowHeight = $state(0);
  headerHeight = $state(0);

  readonly #options: VirtualListOptions;

  readonly layout: ListLayout = $derived(layoutGroups(this.#groups(), this.headerHeight, this.rowHeight));
  /** Before the scroller is measured, the window's height stands in for it. */
  readonly shownHeight: number = $derived(this.viewHeight > 0 ? this.viewHeight : typeof window === 'undefined' ? 800 : window.innerHeight);
  // The position the window is drawn for moves in whole bands, and once the
  // list is scrolled the window reaches a band further down, so the view stays
  // covered anywhere inside it. At the top (a new view or filter) it does not,
  // so those draw no more rows than they show.
  readonly #scrolled: boolean = $derived(this.scrollTop > 0);
  readonly #windowTop: number = $derived.by(() => {
    const top = Math.min(this.scrollTop, Math.max(0, this.layout.total - this.shownHeight));
    const band = this.#band();
    return band > 0 ? Math.floor(top / band) * band : top;
  });
  readonly drawn: ListWindow = $derived(
    visibleWindow(this.layout, this.#windowTop, this.shownHeight + (this.#scrolled ? this.#band() : 0), this.#overscan()),
  );
  readonly hasRows: boolean = $derived(this.drawn.groups.length > 0);

  constructor(options: VirtualListOptions) {
    this.#options = options;
    this.rowHeight = options.rowHeight;
    this.headerHeight = options.headerHeight;

    $effect(() => {
      if (!this.scroller) return;
      const el = this.scroller;
      // Kept out of the document, the scroller reads 0: it keeps the height it had.
      const measure = () => {
        if (el.isConnected) this.viewHeight = el.clientHeight;
      };
      measure();
      if (typeof ResizeObserver === 'undefined') return;
      const observer = new ResizeObserver(measure);
      observer.observe(el);
      return () => observer.disconnect();
    });

    // Rows and headers take their height from the text scale: measured once there are rows,
    // and again when the scale or the view's size changes (each reading forces a layout).
    $effect(() => {
      void options.display.textScale;
      void this.viewHeight;
      const el = this.scroller;
      if (!el || !this.hasRows) return;
      untrack(() => {
        const row = el.querySelector(options.rowSelector)?.getBoundingClientRect().height ?? 0;
        const header = el.querySelector(options.headerSelector)?.getBoundingClientRect().height ?? 0;
        if (row > 0 && Math.abs(row - this.rowHeight) > 0.5) this.rowHeight = row;
        if (header > 0 && Math.abs(header - this.headerHeight) > 0.5) this.headerHeight = header;
      });
    });

    const { resetOn, selectedId, indexOf } = options;
    // The reset runs first, so a new view starts at the top and then shows its selection.
    if (resetOn) {
      $effect(() => {
        void resetOn();
        // Reading or writing the scroller's position lays the page out first: a
        // list its scroll events left at the top is not asked.
        untrack(() => {
          if (this.scrollTop !== 0) this.scrollTo(0);
        });
      });
    }
    if (selectedId && indexOf) {
      $effect(() => {
        const id = selectedId();
        if (id === null) return;
        untrack(() => {
          const index = indexOf(id);
          if (index !== undefined) this.reveal(index);
        });
      });
    }
  }

  // Methods, not fields: the layout is made lazily, after the constructor has run.
  #groups(): readonly { key: string; count: number }[] {
    return this.#options.groups();
  }

  #overscan(): number {
    return this.#options.overscan ?? 200;
  }

  #band(): number {
    return this.#options.band ?? 400;
  }

  /** Follows the scroller and keeps keyboard focus in the list; for its scroll event. */
  readonly onScroll = (): void => {
    const el = this.scroller;
    if (!el) return;
    const active = document.activeElement;
    const rowHadFocus = active instanceof HTMLElement && active.matches(this.#options.rowSelector) && el.contains(active);
    this.scrollTop = el.scrollTop;
    const take = this.#options.onFocusScrolledAway;
    if (!rowHadFocus || !take) return;
    flushSync();
    if (el.contains(document.activeElement)) return;
    // The selection stays where it was; only the focus moves.
    const index = rowAt(this.layout, el.scrollTop + this.layout.headerHeight);
    if (index === null) return;
    take(index);
    flushSync();
    this.rowElement(index)?.focus({ preventScroll: true });
  };

  /** The drawn row at this position counted across all groups (rows carry `data-index`). */
  rowElement(index: number): HTMLElement | null {
    return this.scroller?.querySelector<HTMLElement>(`${this.#options.rowSelector}[data-index="${index}"]`) ?? null;
  }

  /** Scrolls just enough to show the row whole, below its group's sticky header. */
  reveal(index: number): void {
    const top = rowTop(this.layout, index);
    if (top === null) return;
    const current = this.scroller?.scrollTop ?? this.scrollTop;
    const target = scrollToShow(current, this.shownHeight, top, this.layout);
    if (target !== current) this.scrollTo(target);
  }

  scrollTo(top: number): void {
    const target = Math.max(0, top);
    if (this.scroller && this.scroller.scrollTop !== target) this.scroller.scrollTop = target;
    this.scrollTop = target;
  }

  /** Scrolls to a group's header, smoothly unless motion is reduced. */
  jumpTo(key: string): void {
    const top = groupOffset(this.layout, key);
    if (top === null || !this.scroller) return;
    // Draw the group at its offset first, so its header exists before the scroll lands.
    this.scrollTop = top;
    flushSync();
    this.scroller.scrollTo?.({ top, behavior: this.#options.display.reduceMotion ? 'instant' : 'smooth' });
  }
}
