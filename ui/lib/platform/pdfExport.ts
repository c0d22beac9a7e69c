// Saving the vault as a PDF: the writer is loaded on the first export.

import type { DeepReadonly } from '../model/vault';
import { invoke } from './ipc';
import type { Category, Entry, Note } from '../model/records';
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
  const { vaultPdfDocument } = await import('../../pdf/VaultPdfWriter');
  return vaultPdfDocument(entries, categories, notes);
}

export async function writePdfExport(path: string, bytes: Uint8Array): Promise<void> {
  const list = Array.from(bytes);
  try {
    await invoke('export_pdf_write', { path, bytes: list });
  } finally {
    list.fill(0);
  }
}

export async function savePdfExport(
  entries: readonly DeepReadonly<Entry>[],
  categories: readonly DeepReadonly<Category>[],
  notes: readonly DeepReadonly<Note>[],
): Promise<PdfSaveResult> {
  // The plain text is built only once there is somewhere to write it, so it
  // does not sit in memory while the dialog is open, nor at all on a cancel.
  const path = await saveFileDialog({
    title: 'Export vault as PDF',
    defaultPath: 'kelvo-vault.pdf',
    filters: pdfFileFilters,
  });
  if (typeof path !== 'string' || path === '') return { kind: 'cancelled' };
  const { bytes, markers } = await buildPdfExport(entries, categories, notes);
  try {
    await writePdfExport(path, bytes);
    return { kind: 'saved', path, markers };
  } finally {
    // The plain text lives no longer than the save needs it.
    bytes.fill(0);
  }
}
