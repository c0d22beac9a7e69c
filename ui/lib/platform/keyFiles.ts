// Files attached to an environment-set entry: their sizes and icons, and
// bringing them in and out through the shell's file dialogs.

import { invoke } from './ipc';
import type { IconName } from '../ui/icons';
import { keyFileMaxBytes, type KeyFile } from '../model/records';
import { openFileDialog, saveFileDialog, type DialogFilter } from './shell';
import type { SaveResult } from './vaultFiles';

export { keyFileMaxBytes };

export const keyFileLimit = 10;

export type KeyFileImport = { kind: 'imported'; file: KeyFile } | { kind: 'cancelled' };

/** The decoded size, read from the length of the padded base64. */
export function keyFileByteSize(file: Pick<KeyFile, 'data'>): number {
  const data = file.data;
  if (data === '') return 0;
  const padding = data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0;
  return Math.floor((data.length * 3) / 4) - padding;
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const k = bytes / 1024;
  // Rounded before writing, so 9.96 KB is written 10.0 KB.
  if (k < 10) return `${(Math.round(k * 10) / 10).toFixed(1)} KB`;
  return `${Math.round(k)} KB`;
}

export function fileExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function keyFileIcon(file: Pick<KeyFile, 'name'>): IconName {
  return fileExtension(file.name) === 'key' ? 'key' : 'file';
}

export async function importKeyFile(): Promise<KeyFileImport> {
  const answer = await openFileDialog({ title: 'Import file', multiple: false, directory: false });
  const path = Array.isArray(answer) ? answer[0] : answer;
  if (typeof path !== 'string' || path === '') return { kind: 'cancelled' };
  const reply = await invoke<KeyFile>('read_key_file', { path });
  return { kind: 'imported', file: { name: reply.name, data: reply.data } };
}

// A stored name may come from anywhere; the dialog reads separators in it as
// folders to open, so only its last component is proposed.
function proposedName(name: string): string {
  const base = (name.split(/[/\\]/).at(-1) ?? '').replace(/\p{Cc}/gu, '');
  return base === '' || base === '.' || base === '..' ? 'exported-file' : base;
}

function decodeBase64(data: string): Uint8Array {
  const text = atob(data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

export async function exportKeyFile(file: KeyFile): Promise<SaveResult> {
  const bytes = decodeBase64(file.data);
  const name = proposedName(file.name);
  const ext = fileExtension(name);
  const filters: DialogFilter[] = ext === '' ? [] : [{ name: ext.toUpperCase(), extensions: [ext] }];
  const path = await saveFileDialog({
    title: 'Export file',
    defaultPath: name,
    ...(filters.length > 0 ? { filters } : {}),
  });
  if (typeof path !== 'string' || path === '') return { kind: 'cancelled' };
  await invoke('write_key_file', { path, bytes: Array.from(bytes) });
  return { kind: 'saved', path };
}
