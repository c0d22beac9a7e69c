// The first frame that draws the login screen's password field ready for
// typing, recorded from the page's first script on, for the benchmarks (a
// WebDriver session can only look once the page has loaded). Set only while
// WebDriver drives the page.

declare global {
  interface Window {
    /** When the password field first existed and the end of the frame that drew it (performance.now()). */
    __KELVO_FORM_SHOWN__?: { mounted: number; drawn: number | null };
  }
}

const FIELD = '#login-unlock, #login-new';

export function watchFormShown(doc: Document, win: Window): void {
  const ready = () => {
    const el = doc.querySelector<HTMLInputElement>(FIELD);
    return el !== null && !el.disabled;
  };
  const hit = () => {
    const rec: { mounted: number; drawn: number | null } = { mounted: performance.now(), drawn: null };
    win.__KELVO_FORM_SHOWN__ = rec;
    // A timer queued from a frame callback runs once that frame is drawn.
    win.requestAnimationFrame(() => win.setTimeout(() => (rec.drawn = performance.now()), 0));
  };
  const mo = new MutationObserver(() => {
    if (!ready()) return;
    mo.disconnect();
    hit();
  });
  mo.observe(doc, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
}

if (typeof window !== 'undefined' && navigator.webdriver === true) watchFormShown(document, window);
