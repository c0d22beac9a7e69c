// What a WebDriver session reads in the page: the stores (the end-to-end
// tests), the diff and merge functions and the audit's parts (the benchmarks
// time them in the page's own engine, on the store's lists). Set only while
// WebDriver drives the page; release builds refuse to be driven.

import * as vaultDiff from '../lib/model/merge/vaultDiff';
import { passwordReuseCounts } from '../lib/model/audit';
import { strengthReady, strengthScoreIfReady } from '../lib/strength/strength';
import { faviconStore, type FaviconStore } from '../stores/favicons.svelte';
import { navStore, type NavStore } from '../stores/nav.svelte';
import { sharedAuditReport, strengthMemo, type StrengthMemo } from '../stores/strengthMemo.svelte';
import { updateStore, type UpdateStore } from '../stores/update.svelte';
import { vaultStore, type VaultStore } from '../stores/vault.svelte';
import { holdToasts, releaseToasts } from '../lib/ui/toast.svelte';

declare global {
  interface Window {
    /** The stores, for end-to-end tests only. */
    __KELVO_STORES__?: Readonly<{ vaultStore: VaultStore; faviconStore: FaviconStore; updateStore: UpdateStore; navStore: NavStore }>;
    /** Holds the toasts open while an end-to-end test looks at them. */
    __KELVO_TOASTS__?: Readonly<{ hold: () => void; release: () => void }>;
    /** The diff and merge functions, for WebDriver sessions only. */
    __KELVO_DIFF__?: Readonly<typeof vaultDiff>;
    /** The audit's parts, for the benchmarks only. */
    __KELVO_AUDIT__?: Readonly<{
      strengthMemo: StrengthMemo;
      sharedAuditReport: typeof sharedAuditReport;
      strengthScore: (password: string) => number | null;
      strengthReady: () => Promise<boolean>;
      passwordReuseCounts: typeof passwordReuseCounts;
    }>;
  }
}

// WebKit reports automation only when driven.
if (typeof window !== 'undefined' && navigator.webdriver === true) {
  window.__KELVO_STORES__ = Object.freeze({ vaultStore, faviconStore, updateStore, navStore });
  window.__KELVO_TOASTS__ = Object.freeze({ hold: holdToasts, release: releaseToasts });
  window.__KELVO_DIFF__ = Object.freeze({ ...vaultDiff });
  window.__KELVO_AUDIT__ = Object.freeze({
    strengthMemo,
    sharedAuditReport,
    strengthScore: strengthScoreIfReady,
    strengthReady,
    passwordReuseCounts,
  });
}
