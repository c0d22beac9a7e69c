import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeInvoke } from '../../testing/fake-invoke';

const fake = vi.hoisted(() => ({ current: null as FakeInvoke | null }));
vi.mock('./ipc', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.current!.invoke(cmd, args),
  listen: () => Promise.resolve(async () => {}),
}));

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { adoptImportedVault, chooseVaultFile, exportEncryptedVault, vaultFileFilters } from './vaultFiles';

let native: Fake;
beforeEach(() => {
  native = new Fake();
  fake.current = native;
});

describe('vault file functions', () => {
  it.each([
    // save dialog answer → result, export sent
    [null, { kind: 'cancelled' }, false],
    ['/home/u/copy.kelvo', { kind: 'saved', path: '/home/u/copy.kelvo' }, true],
  ])('exportEncryptedVault with dialog answer %s', async (answer, result, exported) => {
    native.on('shell:dialog|save', () => answer);
    expect(await exportEncryptedVault()).toEqual(result);
    expect(native.of('shell:dialog|save')[0].args.options).toEqual({
      title: 'Save encrypted vault',
      defaultPath: 'kelvo-vault.kelvo',
      filters: vaultFileFilters,
    });
    expect(native.of('vault_export_encrypted').map((c) => c.args)).toEqual(exported ? [{ destPath: answer }] : []);
  });

  it('passes an export failure through', async () => {
    native.on('shell:dialog|save', () => '/x.kelvo').fail('vault_export_encrypted', 'error.vault.missing');
    await expect(exportEncryptedVault()).rejects.toBe('error.vault.missing');
  });

  it.each([
    [null, null],
    ['/a.kelvo', '/a.kelvo'],
    [['/b.kelvo', '/c.kelvo'], '/b.kelvo'],
    [[], null],
  ])('chooseVaultFile with dialog answer %j gives %j', async (answer, path) => {
    native.on('shell:dialog|open', () => answer);
    expect(await chooseVaultFile()).toBe(path);
    expect(native.of('shell:dialog|open')[0].args.options).toEqual({
      title: 'Choose a Kelvo vault',
      multiple: false,
      directory: false,
      filters: [{ name: 'Kelvo vault', extensions: ['kelvo'] }],
    });
  });

  it('adoptImportedVault sends the path and password and answers the contents', async () => {
    native.on('vault_adopt_imported', () => ({ entries: [] }));
    expect(await adoptImportedVault('/a.kelvo', 'pw')).toEqual({ entries: [] });
    expect(native.of('vault_adopt_imported')[0].args).toEqual({ sourcePath: '/a.kelvo', password: 'pw' });
  });
});
