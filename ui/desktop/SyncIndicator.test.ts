// The indicator against the real bridge and the shared vault store: the
// store hears the same native events the indicator does.
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';

const native = await vi.hoisted(async () => {
  const { FakeNative } = await import('../testing/fake-native');
  // Installed before the stores load, so the vault store's own subscriptions reach it.
  return new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
});
vi.mock('../screens/sync/RemoteDriftDialog.svelte', () => import('../testing/DialogProbe.svelte'));

import { flushSync } from 'svelte';
import type { Posted } from '../testing/fake-native';
import { cleanup, click, render } from '../testing/screen';
import { navStore } from '../stores/nav.svelte';
import { vaultStore } from '../stores/vault.svelte';
import { saveDebounceMs } from '../stores/saving.svelte';
import { newVaultPayload, type VaultPayload } from '../lib/model/vault';
import { makeEntry } from '../testing/entryFixtures';
import SyncIndicator from './SyncIndicator.svelte';
import { expectSyncNowKeepsEdits } from '../testing/syncNowScenario';
import { settleFakeTimers as settle } from '../testing/timers';
import { unlockWith } from '../testing/unlock';

const minute = 60_000;
const T0 = Date.UTC(2026, 11, 16, 9, 0, 0);

let status: unknown;
let consoleWarn: MockInstance<typeof console.warn>;

function payload(names: string[]): VaultPayload {
  const p = newVaultPayload();
  p.entries = names.map((name) => makeEntry({ name, url: '' }));
  p.settings.checkBreaches = false;
  p.settings.fetchFavicons = false;
  return p;
}

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  consoleWarn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  status = { connected: false, lastSyncMs: null, error: null };
  native.on('gdrive_sync_status', () => {
    if (status instanceof Error) throw status.message;
    return status;
  });
  native.fail('gdrive_manual_sync', 'error.gdrive.notConnected');
  native.on('gdrive_upload_vault', () => null);
  native.release('gdrive_manual_sync').release('vault_save').release('gdrive_upload_vault');
  await unlockWith(native, payload(['Mail']));
  await settle();
  native.event('gdrive:disconnected');
  navStore.go('home', null, { replace: true });
});

afterEach(async () => {
  cleanup();
  native.release('gdrive_manual_sync').release('vault_save').release('gdrive_upload_vault');
  for (const m of [...native.open('gdrive_manual_sync'), ...native.open('vault_save'), ...native.open('gdrive_upload_vault')]) {
    native.resolve(m, null);
  }
  await settle();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  await settle();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function show() {
  const root = render(SyncIndicator);
  await settle();
  const el = () => root.querySelector<HTMLElement>('.sync-indicator')!;
  const text = () => el().textContent!.replace(/\s+/g, ' ').trim();
  const syncButton = () => root.querySelector<HTMLButtonElement>('button.sync-now');
  const warning = () => root.querySelector<HTMLElement>('.sync-warn');
  const probe = () => root.querySelector<HTMLElement>('[data-testid="dialog-probe"]')!;
  return { root, el, text, syncButton, warning, probe };
}

const statusAsks = () => native.ofCmd('gdrive_sync_status').length;
const connected = (lastSyncMs: number | null = T0 - 90 * minute) => ({ connected: true, lastSyncMs, error: null });

/** Makes the store's upload fail with `error`. */
async function failUpload(error = 'error.gdrive.notConnectedReauth') {
  native.fail('gdrive_upload_vault', error);
  vaultStore.requestUpload();
  await settle();
}

describe('SyncIndicator states', () => {
  it.each([
    { name: 'status refused', status: new Error('gdrive_sync_status: refused'), text: 'Vault stored on your device' },
    { name: 'status null', status: null, text: 'Vault stored on your device' },
    { name: 'not connected', status: { connected: false, lastSyncMs: 5, error: null }, text: 'Vault stored on your device' },
    {
      name: 'not connected, access lost',
      status: { connected: false, lastSyncMs: null, error: 'error.gdrive.authRevoked' },
      before: () => native.event('gdrive:auth-revoked'),
      text: 'Disconnected — reconnect',
      hint: 'Google Drive access was lost. Click to reconnect from Sync settings.',
    },
    { name: 'connected, never synced', status: connected(null), text: 'Google Drive · Never Sync now' },
    { name: 'connected 90 min ago', status: connected(), text: 'Google Drive · 1h ago Sync now' },
    { name: 'connected 5 min ago', status: connected(T0 - 5 * minute), text: 'Google Drive · 5m ago Sync now' },
    {
      name: 'Drive copy gone',
      status: connected(),
      before: () => native.event('gdrive:remote-vanished'),
      text: 'Google Drive · Not synced Sync now',
      hint: 'The Drive vault is missing — see the banner on the Home screen to recover.',
    },
    {
      name: 'upload failed, with a last sync',
      status: connected(),
      before: () => failUpload('error.gdrive.remoteChanged'),
      text: 'Google Drive · Sync failed · 1h ago Sync now',
      hint: 'The vault on Google Drive was changed from another device.',
    },
    {
      name: 'upload failed, never synced',
      status: connected(null),
      before: () => failUpload('error.gdrive.remoteChanged'),
      text: 'Google Drive · Sync failed Sync now',
      hint: 'The vault on Google Drive was changed from another device.',
    },
  ])('$name: "$text"', async (c) => {
    status = c.status;
    await c.before?.();
    const ui = await show();
    expect(ui.text()).toBe(c.text);
    expect(ui.root.querySelector('.sync-state [title]')?.getAttribute('title')).toBe(c.hint);
    expect(ui.syncButton() !== null).toBe(c.text.endsWith('Sync now'));
  });

  it('ticks every 30 s: 1h ago turns 2h ago within 30 s of two hours', async () => {
    status = connected();
    const ui = await show();
    expect(ui.text()).toContain('1h ago');
    await vi.advanceTimersByTimeAsync(30 * minute - 1);
    expect(ui.text()).toContain('1h ago');
    await vi.advanceTimersByTimeAsync(30_000);
    flushSync();
    expect(ui.text()).toContain('2h ago');
  });
});

describe('SyncIndicator subscriptions', () => {
  it('asks the status, then listens to the five events in order; ends them and the clock when removed', async () => {
    const from = native.posted.length;
    const timersBefore = vi.getTimerCount();
    const ui = await show();
    const mine = native.posted.slice(from);
    expect(mine[0].cmd).toBe('gdrive_sync_status');
    const listens = mine.filter((m) => m.cmd === 'shell:event|listen').map((m) => m.args!.event);
    expect(listens).toEqual(['gdrive:auth-complete', 'gdrive:remote-changed', 'gdrive:uploaded', 'gdrive:pulled', 'gdrive:disconnected']);
    expect(vi.getTimerCount()).toBe(timersBefore + 1);

    for (const event of listens as string[]) {
      const asked = statusAsks();
      native.event(event, event === 'gdrive:remote-changed' ? { hasLocalChanges: false } : null);
      await settle();
      expect(statusAsks(), event).toBe(asked + 1);
    }

    ui.root.remove();
    cleanup();
    await settle();
    const unlistens = native.posted.slice(from).filter((m) => m.cmd === 'shell:event|unlisten');
    expect(unlistens.map((m) => m.args!.event)).toEqual(listens);
    expect(vi.getTimerCount()).toBe(timersBefore);
    const asked = statusAsks();
    native.event('gdrive:uploaded');
    await settle();
    expect(statusAsks()).toBe(asked);
  });

  it('a late status answer does not overwrite a newer one', async () => {
    native.hold('gdrive_sync_status');
    const ui = await show();
    native.event('gdrive:pulled');
    await settle();
    const [first, second] = native.open('gdrive_sync_status');
    native.resolve(second, connected(T0 - 5 * minute));
    native.resolve(first, { connected: false, lastSyncMs: null, error: null });
    native.release('gdrive_sync_status');
    await settle();
    expect(ui.text()).toContain('5m ago');
  });
});

describe('Sync now', () => {
  async function pressSync(answer: (msg: Posted) => void) {
    status = connected();
    const ui = await show();
    native.hold('gdrive_manual_sync');
    click(ui.syncButton());
    // Sent once the store has written what waits in the save delay.
    await settle();
    const call = native.open('gdrive_manual_sync')[0];
    expect(call).toBeDefined();
    const asked = statusAsks();
    answer(call);
    await settle();
    return { ...ui, asked };
  }

  it('uploaded: clears the upload error, refreshes the site icons and the status', async () => {
    await failUpload('error.gdrive.remoteChanged');
    const icons = vi.spyOn(vaultStore, 'refreshFavicons');
    const ui = await pressSync((m) => native.resolve(m, { kind: 'uploaded' }));
    expect(vaultStore.lastUploadError).toBeNull();
    expect(icons).toHaveBeenCalledTimes(1);
    expect(statusAsks()).toBe(ui.asked + 1);
    expect(ui.text()).toBe('Google Drive · 1h ago Sync now');
    expect(ui.syncButton()!.disabled).toBe(false);
  });

  it('pulled: adopts the payload, then as uploaded', async () => {
    const icons = vi.spyOn(vaultStore, 'refreshFavicons');
    const ui = await pressSync((m) => native.resolve(m, { kind: 'pulled', payload: payload(['From Drive', 'Second']) }));
    expect(vaultStore.entries.map((e) => e.name)).toEqual(['From Drive', 'Second']);
    expect(icons).toHaveBeenCalledTimes(1);
    expect(statusAsks()).toBe(ui.asked + 1);
  });

  it('a change still in the save delay is written before Drive is asked, and a pull does not drop it', async () => {
    status = connected();
    const ui = await show();
    await expectSyncNowKeepsEdits(native, () => click(ui.syncButton()));
  });

  it('a pull answering after a lock is dropped: the vault stays locked and nothing opens', async () => {
    status = connected();
    const ui = await show();
    native.hold('gdrive_manual_sync');
    click(ui.syncButton());
    await settle();
    const [call] = native.open('gdrive_manual_sync');
    await vaultStore.lock({ discardUnsaved: true });
    await settle();
    const locks = native.ofCmd('vault_lock').length;
    const asked = statusAsks();
    native.resolve(call, { kind: 'pulled', payload: payload(['From Drive']) });
    await settle();
    expect([vaultStore.unlocked, vaultStore.entries.length, native.ofCmd('vault_lock').length - locks]).toEqual([false, 0, 1]);
    expect([ui.probe().dataset.open, statusAsks() - asked, navStore.screen, ui.warning()]).toEqual(['false', 0, 'home', null]);
    expect(ui.syncButton()!.disabled).toBe(false);
  });

  it('conflict: opens the drift dialog; its close and success are wired', async () => {
    const ui = await pressSync((m) => native.resolve(m, { kind: 'conflict' }));
    expect(ui.probe().dataset.open).toBe('true');
    expect(statusAsks()).toBe(ui.asked);
    click(ui.probe().querySelector('[data-probe="success"]'));
    await settle();
    expect(statusAsks()).toBe(ui.asked + 1);
    click(ui.probe().querySelector('[data-probe="close"]'));
    expect(ui.probe().dataset.open).toBe('false');
  });

  it('vanished: stops; the store flag set by the native event shows "Not synced"', async () => {
    const ui = await pressSync((m) => {
      native.event('gdrive:remote-vanished');
      native.resolve(m, { kind: 'vanished' });
    });
    expect(ui.text()).toBe('Google Drive · Not synced Sync now');
    expect(statusAsks()).toBe(ui.asked);
    expect(navStore.screen).toBe('home');
  });

  it.each([
    ['a translated native error', 'error.gdrive.remoteChanged', 'The vault on Google Drive was changed from another device.'],
    ['an untranslatable one', 'socket closed', 'Sync failed'],
  ])('failure with %s: logged, shown in place of the label until the next upload', async (_name, error, shown) => {
    const ui = await pressSync((m) => native.reject(m, error));
    expect(consoleWarn).toHaveBeenCalledWith('manual sync failed:', error);
    expect(ui.text()).toBe(`Google Drive · ${shown} Sync now`);
    expect(ui.warning()!.title).toBe(shown);
    expect(statusAsks()).toBe(ui.asked + 1);
    expect(ui.syncButton()!.disabled).toBe(false);
    // Still shown while the status says disconnected, until the event clears it.
    status = { connected: false, lastSyncMs: null, error: null };
    native.event('gdrive:pulled');
    await settle();
    expect(ui.text()).toBe(shown);
    native.event('gdrive:disconnected');
    await settle();
    expect(ui.text()).toBe('Vault stored on your device');
  });

  it('busy while it runs: disabled, "Syncing now…" with a spinner that keeps turning; a second press sends nothing', async () => {
    status = connected();
    const ui = await show();
    native.hold('gdrive_manual_sync');
    click(ui.syncButton());
    click(ui.syncButton());
    await settle();
    const button = ui.syncButton()!;
    expect(native.open('gdrive_manual_sync')).toHaveLength(1);
    expect(button.disabled).toBe(true);
    expect(button.getAttribute('aria-label')).toBe('Syncing now…');
    expect(button.textContent!.trim()).toBe('Syncing now…');
    expect(button.querySelector('.sync-spin')!.classList.contains('motion-keep')).toBe(true);
    native.resolve(native.open('gdrive_manual_sync')[0], { kind: 'uploaded' });
    await settle();
    expect(button.disabled).toBe(false);
    expect(button.getAttribute('aria-label')).toBe('Sync now');
  });

  it.each([
    ['a save', 'vault_save', () => vaultStore.update(vaultStore.entries[0].id, { name: 'Changed' })],
    ['an upload', 'gdrive_upload_vault', () => vaultStore.requestUpload()],
  ])('busy while %s is in flight', async (_name, cmd, start) => {
    status = connected();
    const ui = await show();
    native.hold(cmd);
    start();
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    flushSync();
    expect(native.open(cmd)).toHaveLength(1);
    expect(ui.syncButton()!.disabled).toBe(true);
    ui.syncButton()!.click();
    expect(native.open('gdrive_manual_sync')).toHaveLength(0);
    native.release(cmd);
    native.resolve(native.open(cmd)[0], null);
    await settle();
    for (const m of native.open('gdrive_upload_vault')) native.resolve(m, null);
    await settle();
    expect(ui.syncButton()!.disabled).toBe(false);
  });
});

describe('going to the sync screen asks an open form first', () => {
  async function reconnect() {
    status = { connected: false, lastSyncMs: null, error: null };
    native.event('gdrive:auth-revoked');
    const ui = await show();
    click(ui.root.querySelector('button.sync-reconnect'));
    await settle();
  }

  async function firstConnectConflict() {
    status = connected();
    const ui = await show();
    native.hold('gdrive_manual_sync');
    click(ui.syncButton());
    await settle();
    native.resolve(native.open('gdrive_manual_sync')[0], { kind: 'firstConnectConflict' });
    await settle();
  }

  const triggers = { reconnect, firstConnectConflict };

  it.each([
    ['reconnect', false, 'edit'],
    ['reconnect', true, 'sync'],
    ['firstConnectConflict', false, 'edit'],
    ['firstConnectConflict', true, 'sync'],
  ] as const)('%s with the form answering %s: on %s', async (trigger, allow, screen) => {
    const entry = vaultStore.entries[0];
    navStore.go('edit', entry);
    const guard = vi.fn(() => allow);
    const remove = navStore.registerBackGuard(guard);
    try {
      await triggers[trigger]();
      expect(guard).toHaveBeenCalledTimes(1);
      expect(navStore.screen).toBe(screen);
      if (!allow) expect(navStore.item).toBe(entry);
    } finally {
      remove();
    }
  });

  it.each(['reconnect', 'firstConnectConflict'] as const)('%s after Discard: Back from sync skips the form', async (trigger) => {
    const entry = vaultStore.entries[0];
    navStore.go('detail', entry);
    navStore.go('edit', entry);
    const remove = navStore.registerBackGuard(() => true);
    try {
      await triggers[trigger]();
      expect(navStore.screen).toBe('sync');
    } finally {
      remove();
    }
    await navStore.back();
    await settle();
    expect([navStore.screen, navStore.item]).toEqual(['detail', entry]);
  });

  it('with no form open it goes straight there', async () => {
    await reconnect();
    expect(navStore.screen).toBe('sync');
  });
});
