import { describe, expect, it, vi } from 'vitest';

const answers = vi.hoisted(() => [] as { resolve: (v: unknown) => void; reject: (e: unknown) => void; cmd: string }[]);
vi.mock('./ipc', () => ({
  invoke: (cmd: string) => new Promise((resolve, reject) => answers.push({ resolve, reject, cmd })),
}));

import { syncStatusFetcher, type SyncStatus } from './syncStatus';

const on: SyncStatus = { connected: true, lastSyncMs: 5, error: null };
const off: SyncStatus = { connected: false, lastSyncMs: null, error: null };

describe('syncStatusFetcher', () => {
  it('shows only the newest answer, and null for a rejection or an empty answer', async () => {
    answers.length = 0;
    const shown: (SyncStatus | null)[] = [];
    const refresh = syncStatusFetcher((s) => shown.push(s));
    const first = refresh();
    const second = refresh();
    expect(answers.map((a) => a.cmd)).toEqual(['gdrive_sync_status', 'gdrive_sync_status']);
    answers[1].resolve(on);
    await second;
    answers[0].resolve(off);
    await first;
    expect(shown).toEqual([on]);

    const third = refresh();
    answers[2].reject(new Error('offline'));
    await third;
    const fourth = refresh();
    answers[3].resolve(undefined);
    await fourth;
    expect(shown).toEqual([on, null, null]);
  });
});
