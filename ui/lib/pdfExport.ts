// Saving the vault as a PDF: the writer is loaded on the first export.

import type { DeepReadonly } from '../stores/vault.svelte';
import { invoke } from './ipc';
import type { Category, Entry, Note } from './records';
import { saveFileDialog } from './shell';

/** `markers` is true when some characters could not be shown and were written as <U+code>. */
export type PdfSaveResult = { kind: 'saved'; path: string; markers: boolean } | { kind: 'cancelled' };

export const pdfFileFilters = [{ name: 'PDF', extensions: ['pdf'] }];

/** The PDF of these records, built by the writer in its own chunk. */
export async function buildPdfExport(
  entries: readonly DeepReadonly<Entry>[],
  categories: readonly DeepReadonly<Category>[],
  notes: readonly DeepReadonly<Note>[],
): Promise<{ bytes: Uint8Array; markers: boolean }> {
  const { vaultPdfDocument } = await import('../pdf/VaultPdfWriter');
  return vaultPdfDocument(entries, categories, notes);
}

export async function writePdfExport(path: string, bytes: Uint8Array): Promise<void> {
  await invoke('export_pdf_write', { path, bytes: Array.from(bytes) });
}

export async function savePdfExport(
  entries: readonly DeepReadonly<Entry>[],
  categories: readonly DeepReadonly<Category>[],
  notes: readonly DeepReadonly<Note>[],
): Promise<PdfSaveResult> {
  const { bytes, markers } = await buildPdfExport(entries, categories, notes);
  try {
    const path = await saveFileDialog({
      title: 'Export vault as PDF',
      defaultPath: 'kelvo-vault.pdf',
      filters: pdfFileFilters,
    });
    if (typeof path !== 'string' || path === '') return { kind: 'cancelled' };
    await writePdfExport(path, bytes);
    return { kind: 'saved', path, markers };
  } finally {
    // The plain text lives no longer than the save needs it.
    bytes.fill(0);
  }
}
