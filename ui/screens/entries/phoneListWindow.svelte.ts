// The window of the phone's entry and note lists: rows and letter headers of
// the same heights, drawn near the view only. Made while the screen is
// created, so its effects belong to it.

import { VirtualList } from '../../lib/ui/virtualList.svelte';
import { accessibilityStore } from '../../stores/accessibility.svelte';

export function phoneListWindow<G extends { key: string }>(
  groups: () => readonly G[],
  count: (group: G) => number,
  rowSelector: string,
): VirtualList {
  return new VirtualList({
    display: accessibilityStore,
    groups: () => groups().map((g) => ({ key: g.key, count: count(g) })),
    rowHeight: 64,
    headerHeight: 34,
    rowSelector,
    headerSelector: '.letter-stick',
  });
}
