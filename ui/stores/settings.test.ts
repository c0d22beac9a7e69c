// The settings facade over the vault store.
import { describe, expect, it, vi } from 'vitest';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));

import { saves, unlockedStore, useVaultHarness } from '../testing/vaultHarness';
import { createSettingsFacade } from './settings.svelte';
import { saveDebounceMs } from './saving.svelte';

useVaultHarness();

describe('loading a payload', () => {
  it('settingsFacade reads and writes through the store', async () => {
    const store = await unlockedStore();
    const facade = createSettingsFacade(store);
    facade.autoLock = false;
    facade.warnUpdates = false;
    expect([facade.autoLock, store.settings.warnUpdates]).toEqual([false, false]);
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(saves()).toHaveLength(1);
  });
});
