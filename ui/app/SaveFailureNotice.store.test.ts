// The notices above every screen, fed by the real vault store from the
// native answers its saves and uploads get.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));
import { ipcFake as fake } from '../testing/ipcMock';

import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { storedPayload as payload } from '../testing/vaultFixtures';
import { de } from '../locales/de';
import { en } from '../locales/en';
import { FaviconStore } from '../stores/favicons.svelte';
import { languageStore } from '../stores/language.svelte';
import { VaultStore } from '../stores/vault.svelte';
import { saveDebounceMs } from '../stores/saving.svelte';
import SaveFailureNotice from './SaveFailureNotice.svelte';

let native: Fake;
let mounted: ReturnType<typeof mount> | null = null;

async function shown(): Promise<{ store: VaultStore; target: HTMLElement }> {
  native.on('vault_unlock', () => ({ payload: payload(), kdfUpgraded: false }));
  const store = new VaultStore({ favicons: new FaviconStore() });
  await store.unlock('master');
  await vi.advanceTimersByTimeAsync(0);
  const target = document.body.appendChild(document.createElement('div'));
  mounted = mount(SaveFailureNotice, { target, props: { store } });
  return { store, target };
}

async function change(store: VaultStore, name: string): Promise<void> {
  store.update('e1', { name });
  await vi.advanceTimersByTimeAsync(saveDebounceMs);
  flushSync();
}

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.replaceChildren();
  languageStore.setLang('en');
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the save-failure notice names the cause', () => {
  const folder = '/home/me/.local/share/kelvo/vault.kelvo.bak';
  it.each([
    ['write tmp: No space left on device|cause=noSpace', en['vaultSave.cause.noSpace']],
    ['write tmp: File too large|cause=noSpace', en['vaultSave.cause.noSpace']],
    ['write tmp: Read-only file system|cause=readOnly', en['vaultSave.cause.readOnly']],
    ['write tmp: Permission denied|cause=readOnly', en['vaultSave.cause.readOnly']],
    [`rotate to bak: Is a directory|cause=folder|path=${folder}`, en['vaultSave.cause.folder'].replace('{path}', folder)],
    ['error.vault.tooLarge|max=64', en['error.vault.tooLarge'].replace('{max}', '64')],
    ['write tmp: Input/output error', en['common.unknownError']],
  ])('%s', async (answer, cause) => {
    const { store, target } = await shown();
    native.fail('vault_save', answer);
    await change(store, 'kept');

    const alert = target.querySelector('[role="alert"]');
    expect(alert?.querySelector('.headline')?.textContent).toBe(en['vaultSave.failed']);
    expect(alert?.querySelector('.detail')?.textContent).toBe(cause);
    // The change stays in memory, waiting for a save that works.
    expect([store.entries[0].name, store.hasUnsavedChanges]).toEqual(['kept', true]);
  });

  it('in the chosen language, with the limit filled in', async () => {
    languageStore.setLang('de');
    const { store, target } = await shown();
    native.fail('vault_save', 'error.vault.tooLarge|max=64');
    await change(store, 'kept');
    expect(target.querySelector('[role="alert"] .detail')?.textContent).toBe(de['error.vault.tooLarge'].replace('{max}', '64'));
  });

  it('a path holding the separator is shown whole', async () => {
    const { store, target } = await shown();
    native.fail('vault_save', 'write tmp: Is a directory|cause=folder|path=/odd|name/vault.kelvo.tmp');
    await change(store, 'kept');
    expect(target.querySelector('[role="alert"] .detail')?.textContent).toBe(
      en['vaultSave.cause.folder'].replace('{path}', '/odd|name/vault.kelvo.tmp'),
    );
  });
});

describe('a vault too large for Drive', () => {
  it('is announced while uploads refuse it, and the notice goes once one is taken', async () => {
    const { store, target } = await shown();
    native.on('vault_save', () => null).fail('gdrive_upload_vault', 'error.gdrive.vaultTooLarge');
    await change(store, 'big');
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(target.querySelector('[role="alert"]')).toBeNull();
    expect(target.querySelector('[role="status"]')?.textContent).toBe(en['error.gdrive.vaultTooLarge']);

    // Another upload failure is not about the size.
    native.fail('gdrive_upload_vault', 'error.gdrive.network');
    await change(store, 'again');
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(target.querySelector('[role="status"]')).toBeNull();

    native.fail('gdrive_upload_vault', 'error.gdrive.vaultTooLarge');
    await change(store, 'bigger');
    await vi.advanceTimersByTimeAsync(0);
    native.on('gdrive_upload_vault', () => null);
    await change(store, 'smaller');
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(target.textContent).toBe('');
  });
});
