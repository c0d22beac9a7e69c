// Saving the vault as a PDF: the writer is loaded on the first export.

import type { DeepReadonly } from '../stores/vault.svelte';
import type { Category, Entry, Note } from './records';

/** `markers` is true when some characters could not be shown and were written as <U+code>. */
export type PdfSaveResult = { kind: 'saved'; path: string; markers: boolean } | { kind: 'cancelled' };

export async function savePdfExport(
  _entries: readonly DeepReadonly<Entry>[],
  _categories: readonly DeepReadonly<Category>[],
  _notes: readonly DeepReadonly<Note>[],
): Promise<PdfSaveResult> {
  throw new Error('PDF export is not built yet');
}
