// The sync screen's tests against the real bridge and the shared vault store,
// which hears the same native events the screen does. The test file installs
// the fake shell before the stores load (vi.hoisted), hands it in, and keeps
// the status Drive answers with in its own variable.
import { afterEach, beforeEach, expect, vi } from 'vitest';
import { newVaultPayload, type VaultPayload } from '../lib/model/vault';
import { makeEntry } from './entryFixtures';
import type { FakeNative } from './fake-native';
import { cleanup, click, render, type } from './screen';
import { settleFakeTimers as settle } from './timers';
import { unlockWith } from './unlock';
import SyncScreen from '../screens/sync/SyncScreen.svelte';
import { navStore } from '../stores/nav.svelte';
import { vaultStore } from '../stores/vault.svelte';

export const minute = 60_000;
export const T0 = Date.UTC(2026, 11, 16, 9, 0, 0);

export function payload(names: string[], notes: string[] = []): VaultPayload {
  const p = newVaultPayload();
  p.entries = names.map((name) => makeEntry({ name, url: '' }));
  p.notes = notes.map((title, i) => ({ id: `n${i}`, title, text: '', cat: null, created: 1, used: 1 }));
  p.settings.checkBreaches = false;
  p.settings.fetchFavicons = false;
  return p;
}

export const connected = (lastSyncMs: number | null = T0 - 90 * minute) => ({ connected: true, lastSyncMs, error: null });
export const notConnected = { connected: false, lastSyncMs: null, error: null };
export const text = (el: Element | null | undefined) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

/** What the test file's status variable holds, read at each ask, and how to set it back to "not connected". */
export interface StatusCell {
  get(): unknown;
  reset(): void;
}

/** Registers the per-test setup over `native` and gives the screen's openers. */
export function useSyncScreen(native: FakeNative, status: StatusCell) {
  beforeEach(async () => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    status.reset();
    native.on('gdrive_sync_status', () => {
      const now = status.get();
      if (now instanceof Error) throw now.message;
      return now;
    });
    native.fail('gdrive_manual_sync', 'error.gdrive.notConnected');
    for (const cmd of ['gdrive_disconnect', 'gdrive_replace_drive_vault', 'gdrive_auth_cancel', 'shell:opener|open_url'])
      native.on(cmd, () => null);
    await unlockWith(native, payload(['Mail', 'Bank'], ['Plans']));
    await settle();
    // Every flag down.
    native.event('gdrive:disconnected');
    vaultStore.clearPendingMerge();
    navStore.go('home', null, { replace: true });
    navStore.go('sync');
  });

  afterEach(async () => {
    cleanup();
    for (const cmd of [
      'gdrive_manual_sync',
      'gdrive_preview_drive_vault',
      'gdrive_take_drive_vault',
      'gdrive_replace_drive_vault',
      'gdrive_disconnect',
    ]) {
      native.release(cmd);
      for (const m of native.open(cmd)) native.resolve(m, null);
    }
    await settle();
    if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
    await settle();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  async function show() {
    const root = render(SyncScreen);
    await settle();
    const screen = () => root.querySelector<HTMLElement>('[data-screen="sync"]')!;
    const act = (name: string) => root.querySelector<HTMLButtonElement>(`[data-action="${name}"]`);
    const dialog = () => root.querySelector<HTMLDialogElement>('dialog[data-dialog="first-connect"]');
    const inDialog = (name: string) => dialog()?.querySelector<HTMLButtonElement>(`[data-action="${name}"]`) ?? null;
    const field = () => dialog()?.querySelector<HTMLInputElement>('input') ?? null;
    const drift = () => root.querySelector<HTMLElement>('[data-testid="dialog-probe"]')!;
    const banner = () => text(root.querySelector('.sync-error'));
    return {
      root,
      view: () => screen().dataset.view,
      body: () => text(root.querySelector('.sync-body')),
      act,
      dialog,
      step: () => dialog()?.dataset.step ?? null,
      inDialog,
      field,
      dialogError: () => text(dialog()?.querySelector('.fc-error')),
      drift,
      banner,
      lastSync: () => text(root.querySelector('[data-last-sync]')),
    };
  }
  type Ui = Awaited<ReturnType<typeof show>>;

  /** The screen with the first-connection dialog open at its password step. */
  async function withConflict(): Promise<Ui> {
    native.event('gdrive:conflict-on-connect');
    const ui = await show();
    expect(ui.step()).toBe('password');
    return ui;
  }

  async function toChoose(ui: Ui, preview: VaultPayload = payload(['Mail', 'Drive only'])): Promise<void> {
    native.on('gdrive_preview_drive_vault', (args) => {
      if (args.password !== 'drive-pw') throw 'error.vault.incorrectMasterOrCorrupted';
      return preview;
    });
    type(ui.field(), 'drive-pw');
    click(ui.inDialog('continue'));
    await settle();
    expect(ui.step()).toBe('choose');
  }

  return { show, withConflict, toChoose, statusAsks: () => native.ofCmd('gdrive_sync_status').length };
}
