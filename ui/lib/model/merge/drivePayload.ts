// Reading the vault another device, maybe another version, wrote to Drive:
// one reader for the dialogs that show it and the commit that compares it
// again, so the copy shown and the copy previewed read alike.

import type { VaultPayload } from '../vault';

export const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * A decrypted Drive vault in the shape the comparison, the merge wizard and
 * the merge commit read. Another device, maybe another version, wrote it: a
 * missing list, missing settings and missing categories count as empty.
 * Null when the answer is no vault at all. The records are kept as they came.
 */
export function readableDrivePayload(answer: unknown): VaultPayload | null {
  if (!isObject(answer)) return null;
  const settings = isObject(answer.settings) ? answer.settings : {};
  return {
    ...answer,
    entries: Array.isArray(answer.entries) ? answer.entries : [],
    notes: Array.isArray(answer.notes) ? answer.notes : [],
    settings: { ...settings, categories: Array.isArray(settings.categories) ? settings.categories : [] },
    masterPasswordChangedAt: typeof answer.masterPasswordChangedAt === 'number' ? answer.masterPasswordChangedAt : null,
  } as VaultPayload;
}
