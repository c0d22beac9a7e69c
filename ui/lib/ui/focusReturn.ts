// A dialog closed must hand the focus back to the control that opened it.

/** Notes the focused element; the answer focuses it again while it is still in the page. */
export function rememberFocus(doc: Document = document): () => void {
  const el = doc.activeElement;
  return () => {
    if (el instanceof HTMLElement && el.isConnected && el !== doc.body) el.focus();
  };
}
