// The window of the phone's entry and note lists: rows and letter headers of
// the same heights, drawn near the view only. Made while the screen is
// created, so its effects belong to it.
//
// The screen's top (title, search, filters) scrolls with the rows, so a short
// window still shows rows once the top is scrolled away: the rows start
// `offset` pixels down the scroller, and the window's positions are the rows'.

import { flushSync } from 'svelte';
import { VirtualList } from '../../lib/ui/virtualList.svelte';
import { groupOffset } from '../../lib/ui/windowing';
import { accessibilityStore } from '../../stores/accessibility.svelte';

export class PhoneList extends VirtualList {
  /** The height of the screen's top above the rows, inside the same scroller. */
  offset = $state(0);

  constructor(groups: () => readonly { key: string; count: number }[], rowSelector: string) {
    super({
      display: accessibilityStore,
      groups,
      rowHeight: 64,
      headerHeight: 34,
      rowSelector,
      headerSelector: '.letter-stick',
    });
  }

  override readonly onScroll = (): void => {
    if (this.scroller) this.scrollTop = Math.max(0, this.scroller.scrollTop - this.offset);
  };

  /** The rows' top (0) shows the list's start, and the top above it as far as it was shown. */
  override scrollTo(top: number): void {
    const el = this.scroller;
    const target = top <= 0 ? Math.min(el?.scrollTop ?? 0, this.offset) : top + this.offset;
    if (el && el.scrollTop !== target) el.scrollTop = target;
    this.scrollTop = Math.max(0, target - this.offset);
  }

  override jumpTo(key: string): void {
    const top = groupOffset(this.layout, key);
    if (top === null || !this.scroller) return;
    // Draw the group at its offset first, so its header exists before the scroll lands.
    this.scrollTop = top;
    flushSync();
    this.scroller.scrollTo?.({ top: top + this.offset, behavior: accessibilityStore.reduceMotion ? 'instant' : 'smooth' });
  }
}

export function phoneListWindow<G extends { key: string }>(
  groups: () => readonly G[],
  count: (group: G) => number,
  rowSelector: string,
): PhoneList {
  return new PhoneList(() => groups().map((g) => ({ key: g.key, count: count(g) })), rowSelector);
}
