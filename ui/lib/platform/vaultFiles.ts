// Vault files the user picks: saving an encrypted copy, choosing a file, and
// making a chosen file this device's vault.

import { invoke } from './ipc';
import { openFileDialog, saveFileDialog, type DialogFilter } from './shell';
import type { VaultPayload } from '../model/vault';

export type SaveResult = { kind: 'saved'; path: string } | { kind: 'cancelled' };

export const vaultFileFilters: DialogFilter[] = [{ name: 'Kelvo vault', extensions: ['kelvo'] }];

export async function exportEncryptedVault(): Promise<SaveResult> {
  const path = await saveFileDialog({
    title: 'Save encrypted vault',
    defaultPath: 'kelvo-vault.kelvo',
    filters: vaultFileFilters,
  });
  if (path === null || path === undefined || path === '') return { kind: 'cancelled' };
  await invoke('vault_export_encrypted', { destPath: path });
  return { kind: 'saved', path };
}

export async function chooseVaultFile(): Promise<string | null> {
  const answer = await openFileDialog({
    title: 'Choose a Kelvo vault',
    multiple: false,
    directory: false,
    filters: vaultFileFilters,
  });
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer ?? null;
}

export function tryImportVault(sourcePath: string, password: string): Promise<VaultPayload> {
  return invoke<VaultPayload>('vault_try_import', { sourcePath, password });
}

export function adoptImportedVault(sourcePath: string, password: string): Promise<VaultPayload> {
  return invoke<VaultPayload>('vault_adopt_imported', { sourcePath, password });
}
