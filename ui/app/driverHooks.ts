// Page modules a WebDriver session calls directly (the benchmarks time them in
// the page's own engine, on the store's lists). Set only while WebDriver
// drives the page, as the stores are; release builds refuse to be driven.

import * as vaultDiff from '../lib/model/merge/vaultDiff';

declare global {
  interface Window {
    /** The diff and merge functions, for WebDriver sessions only. */
    __KELVO_DIFF__?: Readonly<typeof vaultDiff>;
  }
}

if (typeof window !== 'undefined' && navigator.webdriver === true) {
  window.__KELVO_DIFF__ = Object.freeze({ ...vaultDiff });
}
