// The Drive sync status as the native side answers it, and the one way views ask for it.

import { invoke } from './ipc';

export interface SyncStatus {
  connected: boolean;
  lastSyncMs: number | null;
  error: string | null;
}

/**
 * A function that asks for the status and hands the answer to `show`. Only the
 * newest request's answer is shown (an older one may arrive later); a rejection
 * or an empty answer gives null.
 */
export function syncStatusFetcher(show: (status: SyncStatus | null) => void): () => Promise<void> {
  let asked = 0;
  return async () => {
    const ask = ++asked;
    let answer: SyncStatus | null;
    try {
      answer = (await invoke<SyncStatus | null>('gdrive_sync_status')) ?? null;
    } catch {
      answer = null;
    }
    if (ask === asked) show(answer);
  };
}
