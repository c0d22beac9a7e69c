// How long ago the vault last synchronised, as a text key and its count.

export type LastSyncKey =
  'sync.lastSync.never' | 'sync.lastSync.justNow' | 'sync.lastSync.minutes' | 'sync.lastSync.hours' | 'sync.lastSync.days';

export interface LastSyncLabel {
  key: LastSyncKey;
  /** The {n} of the minutes, hours and days texts. */
  n?: number;
}

const minuteMs = 60_000;

export function lastSyncLabel(lastSyncMs: number | null | undefined, nowMs: number): LastSyncLabel {
  // The time comes from the native status answer; anything but a number reads as none.
  if (typeof lastSyncMs !== 'number' || !Number.isFinite(lastSyncMs)) return { key: 'sync.lastSync.never' };
  // A time ahead of this clock counts as now.
  const minutes = Math.floor(Math.max(0, nowMs - lastSyncMs) / minuteMs);
  if (minutes < 1) return { key: 'sync.lastSync.justNow' };
  if (minutes < 60) return { key: 'sync.lastSync.minutes', n: minutes };
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return { key: 'sync.lastSync.hours', n: hours };
  return { key: 'sync.lastSync.days', n: Math.floor(hours / 24) };
}
