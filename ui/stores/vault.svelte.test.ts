import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));
import { ipcFake as fake } from '../testing/ipcMock';

import { FakeInvoke as Fake } from '../testing/fake-invoke';
import type { Entry } from '../lib/model/records';
import { storedEntry } from '../testing/vaultFixtures';
import { FaviconStore } from './favicons.svelte';
import { VaultStore } from './vault.svelte';
import { saveDebounceMs } from './saving.svelte';
import { newVaultPayload, type VaultPayload } from '../lib/model/vault';

let native: Fake;

// The shared stored login, with no address.
const entry = (over: Partial<Entry> = {}): Entry => storedEntry({ url: '', ...over });

async function unlockedStore(): Promise<VaultStore> {
  const payload: VaultPayload = { entries: [entry()], notes: [], settings: newVaultPayload().settings, masterPasswordChangedAt: 1 };
  native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
  const store = new VaultStore({ favicons: new FaviconStore() });
  await store.unlock('master');
  await vi.advanceTimersByTimeAsync(0);
  native.calls = [];
  return store;
}

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the vault store seen from reactive screens', () => {
  it('a screen following the views is redrawn after every operation', async () => {
    const store = await unlockedStore();
    const seen: string[] = [];
    const stop = $effect.root(() => {
      $effect(() => {
        seen.push(`${store.entries.length}:${store.entries.map((e) => e.name).join(',')}:${store.settings.autoLock}`);
      });
    });
    try {
      flushSync();
      store.update('e1', { name: 'Post' });
      flushSync();
      store.create(entry({ name: 'Bank' }));
      flushSync();
      store.setSetting('autoLock', false);
      flushSync();
      expect(seen).toEqual(['1:Mail:true', '1:Post:true', '2:Post,Bank:true', '2:Post,Bank:false']);
    } finally {
      stop();
    }
  });

  it("takes a form's reactive state as a plain copy; later edits of the form change nothing", async () => {
    const store = await unlockedStore();
    const form = $state(entry({ name: 'Form', securityQuestions: [{ label: 'q', value: 'a' }] }));
    const id = store.create(form);
    store.update(id, { customFields: form.securityQuestions });
    const list = $state([entry({ id: 'r', name: 'Imported' })]);
    form.name = 'edited';
    form.securityQuestions[0].value = 'edited';
    const kept = store.find(id)!;
    expect([kept.name, kept.securityQuestions[0].value, kept.customFields[0].value]).toEqual(['Form', 'a', 'a']);
    expect(Object.isFrozen(kept.securityQuestions[0])).toBe(true);

    await store.replaceAllEntries(list);
    list[0].name = 'edited';
    expect(store.entries.map((e) => e.name)).toEqual(['Imported']);
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    const saved = native.of('vault_save').at(-1)!.args.data as VaultPayload;
    expect(saved.entries.map((e) => e.name)).toEqual(['Imported']);
  });
});
