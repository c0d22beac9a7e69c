// A part of the page kept while it is not shown: its nodes wait outside the
// document, with their component state and whatever changed in them meanwhile,
// and come back whole. Showing it again costs moving its nodes, not building them.

/**
 * An attachment for the element that holds the part: while `shown` is false
 * the element's children are out of the document, so no query, focus or
 * layout finds them; when it turns true they are put back in their order.
 */
export function keptAsideUnless(shown: boolean): (holder: HTMLElement) => (() => void) | void {
  return (holder) => {
    if (shown) return;
    const kept = holder.ownerDocument.createDocumentFragment();
    kept.append(...holder.childNodes);
    return () => holder.append(kept);
  };
}
