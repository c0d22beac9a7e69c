// The sync banners of the home screen and the desktop list columns, against
// the real bridge and the shared vault store whose flags they show.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const native = await vi.hoisted(async () => {
  const { FakeNative } = await import('../../testing/fake-native');
  // Installed before the stores load, so the vault store's own subscriptions reach it.
  return new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
});

import { flushSync, type Component } from 'svelte';
import { button, cleanup, click, render } from '../../testing/screen';
import { storedPayload } from '../../testing/vaultFixtures';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import SyncBanners from './SyncBanners.svelte';
// Loaded with the file, not inside a test: a test that runs out of time while
// loading goes on in the background, and its events would reach the next one.
import HomeScreen from '../home/HomeScreen.svelte';
import EntryListColumn from '../../desktop/EntryListColumn.svelte';
import NoteListColumn from '../../desktop/NoteListColumn.svelte';
import { settleFakeTimers as settle } from '../../testing/timers';
import { unlockWith } from '../../testing/unlock';

beforeEach(async () => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const p = storedPayload();
  p.settings = { ...p.settings, checkBreaches: false };
  native.fail('gdrive_manual_sync', 'error.gdrive.notConnected');
  native.on('gdrive_preview_remote_vault', () => storedPayload());
  native.on('gdrive_recreate_remote_vault', () => null);
  native.on('gdrive_disconnect', () => null);
  await unlockWith(native, p);
  await settle();
  native.event('gdrive:disconnected');
  navStore.go('home', null, { replace: true });
  native.posted.length = 0;
});

afterEach(async () => {
  cleanup();
  for (const cmd of ['gdrive_recreate_remote_vault', 'gdrive_disconnect']) native.release(cmd);
  await settle();
  native.event('gdrive:disconnected');
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  await settle();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

type Placement = 'home' | 'column';

function mount(placement: Placement) {
  const root = render(SyncBanners, { placement });
  const banner = () => root.querySelector<HTMLElement>('[role="alert"]');
  const text = () => banner()?.textContent!.replace(/\s+/g, ' ').trim() ?? '';
  const iconSize = () => banner()!.querySelector('.sync-banner-icon svg')!.getAttribute('width');
  const buttons = () => [...banner()!.querySelectorAll('button')];
  return { root, banner, text, iconSize, buttons };
}

describe.each<[string, Placement, string]>([
  ['the changed banner on the home screen', 'home', '16'],
  ['the changed banner in a list column', 'column', '12'],
])('%s', (_name, placement, size) => {
  it('shows while remoteChanged, and hides when the flag clears', async () => {
    const ui = mount(placement);
    expect(ui.banner()).toBeNull();
    native.event('gdrive:remote-changed', { hasLocalChanges: false });
    flushSync();
    expect(ui.text()).toBe("Vault changed on another device Drive has updates you haven't seen yet. Reconcile the vaults");
    expect(ui.iconSize()).toBe(size);
    native.event('gdrive:uploaded');
    flushSync();
    expect(ui.banner()).toBeNull();
  });

  it('Reconcile opens its own dialog, which stays when the flag clears; each opening previews afresh', async () => {
    const ui = mount(placement);
    native.event('gdrive:remote-changed', { hasLocalChanges: true });
    flushSync();
    click(button(ui.root, 'Reconcile the vaults'));
    await settle();
    expect(ui.root.querySelector('dialog')).not.toBeNull();
    native.event('gdrive:uploaded');
    await settle();
    expect([ui.banner(), ui.root.querySelector('dialog h2')!.textContent]).toEqual([null, 'Drive has newer changes']);
    click(button(ui.root, 'Cancel'));
    expect(ui.root.querySelector('dialog')).toBeNull();
    native.event('gdrive:remote-changed', { hasLocalChanges: true });
    flushSync();
    click(button(ui.root, 'Reconcile the vaults'));
    await settle();
    expect(native.ofCmd('gdrive_preview_remote_vault')).toHaveLength(2);
  });
});

describe('the dialog a changed banner hosts', () => {
  it('drops a preview that answers after it was closed; the next opening asks again', async () => {
    const ui = mount('column');
    native.event('gdrive:remote-changed', { hasLocalChanges: true });
    flushSync();
    native.hold('gdrive_preview_remote_vault');
    click(button(ui.root, 'Reconcile the vaults'));
    click(button(ui.root, 'Cancel'));
    click(button(ui.root, 'Reconcile the vaults'));
    await settle();
    const [first, second] = native.open('gdrive_preview_remote_vault');
    native.reject(first, 'error.vault.incorrectMasterOrCorrupted');
    await settle();
    const dialog = () => ui.root.querySelector('dialog')!.textContent!;
    expect(dialog()).toContain('Loading preview…');
    expect(dialog()).not.toContain("Couldn't decrypt");
    native.resolve(second, storedPayload());
    native.release('gdrive_preview_remote_vault');
    await settle();
    expect(dialog()).toContain('1 entry identical');
  });
});

describe.each<[string, Placement, string]>([
  ['the vanished banner on the home screen', 'home', '16'],
  ['the vanished banner in a list column', 'column', '12'],
])('%s', (_name, placement, size) => {
  const titles = ['Re-upload to Drive', 'Disconnect from Google Drive', 'Decide later'];

  it('shows while remoteVanished with its three buttons', () => {
    const ui = mount(placement);
    expect(ui.banner()).toBeNull();
    native.event('gdrive:remote-vanished');
    flushSync();
    expect(ui.text()).toContain('Drive vault disappeared');
    expect(ui.text()).toContain('The file on Google Drive is gone.');
    expect(ui.buttons().map((b) => b.textContent!.trim())).toEqual(titles);
    expect(ui.iconSize()).toBe(size);
  });

  it.each<[string, string, string, string]>([
    // button, command, its text while pending, the banner's own failure sentence
    ['Re-upload to Drive', 'gdrive_recreate_remote_vault', 'Uploading…', 'Could not re-upload to Drive.'],
    ['Disconnect from Google Drive', 'gdrive_disconnect', 'Disconnecting…', 'Could not disconnect from Drive.'],
  ])('%s: pending disables all three; success hides the banner', async (label, cmd, pendingText) => {
    const ui = mount(placement);
    native.event('gdrive:remote-vanished');
    flushSync();
    native.hold(cmd);
    click(button(ui.root, label));
    expect(
      ui
        .buttons()
        .map((b) => [b.textContent!.trim(), b.disabled])
        .find(([t]) => t === pendingText),
    ).toEqual([pendingText, true]);
    expect(ui.buttons().every((b) => b.disabled)).toBe(true);
    click(button(ui.root, 'Decide later'));
    expect(vaultStore.remoteVanished).toBe(true);
    native.resolve(native.open(cmd)[0]);
    await settle();
    expect([native.ofCmd(cmd).length, ui.banner()]).toEqual([1, null]);
  });

  it.each<[string, string, string, string]>([
    ['Re-upload to Drive', 'gdrive_recreate_remote_vault', 'error.vault.missing', 'No vault was found on this device.'],
    ['Re-upload to Drive', 'gdrive_recreate_remote_vault', 'socket closed', 'Could not re-upload to Drive.'],
    ['Disconnect from Google Drive', 'gdrive_disconnect', 'error.gdrive.notConnected', 'Not connected to Google Drive.'],
    ['Disconnect from Google Drive', 'gdrive_disconnect', 'remove: permission denied', 'Could not disconnect from Drive.'],
  ])('%s (%s) failing with %j shows %j and the banner stays', async (label, cmd, error, shown) => {
    const ui = mount(placement);
    native.event('gdrive:remote-vanished');
    flushSync();
    native.fail(cmd, error);
    click(button(ui.root, label));
    await settle();
    expect(ui.banner()!.querySelector('.sync-banner-error')!.textContent).toBe(shown);
    expect(ui.buttons().map((b) => [b.textContent!.trim(), b.disabled])).toEqual(titles.map((t) => [t, false]));
  });

  it('"Decide later" hides it without a command; the next event shows it again', async () => {
    const ui = mount(placement);
    native.event('gdrive:remote-vanished');
    flushSync();
    click(button(ui.root, 'Decide later'));
    await settle();
    expect([ui.banner(), native.posted.filter((m) => m.cmd.startsWith('gdrive_'))]).toEqual([null, []]);
    native.event('gdrive:remote-vanished');
    flushSync();
    expect(ui.banner()).not.toBeNull();
  });
});

describe('the lost-connection banner', () => {
  it('shows while connectionLost; Reconnect opens the sync screen and keeps the flag until a sign-in completes', async () => {
    const ui = mount('home');
    expect(ui.banner()).toBeNull();
    native.event('gdrive:auth-revoked');
    flushSync();
    expect(ui.text()).toContain('Google Drive disconnected');
    expect(ui.buttons().map((b) => b.textContent!.trim())).toEqual(['Reconnect', 'Dismiss']);
    expect(ui.iconSize()).toBe('16');
    click(button(ui.root, 'Reconnect'));
    expect([navStore.screen, vaultStore.connectionLost, ui.banner() !== null]).toEqual(['sync', true, true]);
    native.event('gdrive:auth-complete');
    flushSync();
    expect(ui.banner()).toBeNull();
  });

  it('Dismiss hides it until the access is lost again', () => {
    const ui = mount('home');
    native.event('gdrive:auth-revoked');
    flushSync();
    click(button(ui.root, 'Dismiss'));
    expect([ui.banner(), navStore.screen]).toEqual([null, 'home']);
    native.event('gdrive:auth-revoked');
    flushSync();
    expect(ui.banner()).not.toBeNull();
  });
});

describe('their places', () => {
  it('the home screen shows them under the update banner: changed, vanished, lost connection', async () => {
    const root = render(HomeScreen);
    await settle();
    native.event('gdrive:remote-changed', { hasLocalChanges: false });
    native.event('gdrive:remote-vanished');
    native.event('gdrive:auth-revoked');
    flushSync();
    const titles = [...root.querySelectorAll('.banners [role="alert"] .sync-banner-title')].map((t) => t.textContent);
    expect(titles).toEqual(['Vault changed on another device', 'Drive vault disappeared', 'Google Drive disconnected']);
  });

  it.each<[string, Component<never>, Record<string, unknown>]>([
    ['entry', EntryListColumn as never, { setView: () => {}, onNewEntry: () => {} }],
    ['note', NoteListColumn as never, { onNewNote: () => {} }],
  ])('the desktop %s list column shows the changed, then the vanished banner', async (_kind, column, extra) => {
    const root = render(column as Component<Record<string, unknown>>, {
      view: 'all',
      query: '',
      setQuery: () => {},
      items: [],
      totalCount: 0,
      selected: null,
      onSelect: () => {},
      ...extra,
    });
    native.event('gdrive:remote-vanished');
    native.event('gdrive:remote-changed', { hasLocalChanges: false });
    flushSync();
    const titles = [...root.querySelectorAll('[role="alert"] .sync-banner-title')].map((t) => t.textContent);
    expect(titles).toEqual(['Vault changed on another device', 'Drive vault disappeared']);
    expect(root.querySelector('.sync-banner')!.classList.contains('compact')).toBe(true);
  });

  it.each<[string, Component<never>, Record<string, unknown>]>([
    ['entry', EntryListColumn as never, { setView: () => {}, onNewEntry: () => {} }],
    ['note', NoteListColumn as never, { onNewNote: () => {} }],
  ])('the desktop %s list column offers Reconnect once the access is lost', async (_kind, column, extra) => {
    const root = render(column as Component<Record<string, unknown>>, {
      view: 'all',
      query: '',
      setQuery: () => {},
      items: [],
      totalCount: 0,
      selected: null,
      onSelect: () => {},
      ...extra,
    });
    native.event('gdrive:auth-revoked');
    flushSync();
    const banner = root.querySelector<HTMLElement>('[role="alert"].sync-banner.compact')!;
    expect(banner.querySelector('.sync-banner-title')!.textContent).toBe('Google Drive disconnected');
    click(button(root, 'Reconnect'));
    await settle();
    expect([navStore.screen, vaultStore.connectionLost]).toEqual(['sync', true]);
  });
});
