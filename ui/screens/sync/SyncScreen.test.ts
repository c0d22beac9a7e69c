// The sync screen against the real bridge and the shared vault store, which
// hears the same native events the screen does.
import { describe, expect, it, vi } from 'vitest';

const native = await vi.hoisted(async () => {
  const { FakeNative } = await import('../../testing/fake-native');
  // Installed before the stores load, so the vault store's own subscriptions reach it.
  return new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
});
vi.mock('./RemoteDriftDialog.svelte', () => import('../../testing/DialogProbe.svelte'));
vi.mock('./SyncDiffSummary.svelte', () => import('../../testing/DiffSummaryProbe.svelte'));

import type { Posted } from '../../testing/fake-native';
import { cleanup, click, type } from '../../testing/screen';
import { T0, connected, minute, notConnected, payload, text, useSyncScreen } from '../../testing/syncScreenHarness';
import { vaultStore } from '../../stores/vault.svelte';
import { expectSyncNowKeepsEdits } from '../../testing/syncNowScenario';
import { settleFakeTimers as settle } from '../../testing/timers';

let status: unknown;
const { show, statusAsks } = useSyncScreen(native, { get: () => status, reset: () => (status = notConnected) });

describe('status and views', () => {
  it.each([
    ['connected', connected(), 'connected'],
    ['not connected', notConnected, 'disconnected'],
    ['a null answer', null, 'disconnected'],
    ['a rejected status', new Error('gdrive_sync_status: refused'), 'disconnected'],
  ])('%s shows the %s view', async (_name, answer, view) => {
    status = answer;
    native.hold('gdrive_sync_status');
    const ui = await show();
    expect([ui.view(), ui.body()]).toEqual(['loading', 'LOADING…']);
    native.release('gdrive_sync_status');
    const [asked] = native.open('gdrive_sync_status');
    if (answer instanceof Error) native.reject(asked, answer.message);
    else native.resolve(asked, answer);
    await settle();
    expect(ui.view()).toBe(view);
    if (view === 'connected') {
      expect(ui.body()).toContain('GOOGLE DRIVE Google Drive Last sync: 1h ago CONNECTED');
      expect(ui.act('sync-now')).not.toBeNull();
    } else {
      expect(ui.body()).toContain('CLOUD BACKUP');
      expect(text(ui.act('connect'))).toBe('Google Drive Sync vault to your Google Drive');
    }
  });

  it.each([
    ['never synced', null, 'Last sync: Never'],
    ['59,999 ms ago', T0 - 59_999, 'Last sync: Just now'],
    ['60,000 ms ago', T0 - 60_000, 'Last sync: 1m ago'],
    ['exactly 24 hours ago', T0 - 24 * 60 * minute, 'Last sync: 1d ago'],
    ['zero', 0, 'Last sync: Never'],
    ['59 min 59 s ago', T0 - 60 * minute + 1_000, 'Last sync: 59m ago'],
    ['23 h 59 min ago', T0 - (24 * 60 - 1) * minute, 'Last sync: 23h ago'],
    ['ahead of this clock', T0 + 5 * minute, 'Last sync: Just now'],
  ])('the last-sync line, %s: "%s"', async (_name, last, line) => {
    status = connected(last);
    const ui = await show();
    expect(ui.lastSync()).toBe(line);
  });

  it('reads "Not synced" while the Drive copy is gone, whatever the time says', async () => {
    status = connected(T0 - 60_000);
    native.event('gdrive:remote-vanished');
    const ui = await show();
    expect(ui.lastSync()).toBe('Last sync: Not synced');
  });

  it('listens to its four events in order and ends them when closed', async () => {
    const from = native.posted.length;
    await show();
    const listens = native.posted
      .slice(from)
      .filter((m) => m.cmd === 'shell:event|listen')
      .map((m) => m.args!.event);
    expect(listens).toEqual(['gdrive:auth-complete', 'gdrive:auth-error', 'gdrive:conflict-on-connect', 'gdrive:remote-changed']);
    cleanup();
    await settle();
    const unlistens = native.posted
      .slice(from)
      .filter((m) => m.cmd === 'shell:event|unlisten')
      .map((m) => m.args!.event);
    expect(unlistens).toEqual(listens);
  });
});

describe('connect', () => {
  const authUrl = 'https://accounts.google.test/o/oauth2/auth?state=s';

  async function startConnect() {
    native.on('gdrive_auth_url', () => authUrl);
    const ui = await show();
    click(ui.act('connect'));
    await settle();
    return ui;
  }

  it('opens the address in the browser and waits; auth-complete shows the connected view', async () => {
    const ui = await startConnect();
    expect(native.ofCmd('shell:opener|open_url').map((m) => m.args)).toEqual([{ url: authUrl }]);
    expect([ui.view(), text(ui.root.querySelector('.sync-status-card h2'))]).toEqual(['connecting', 'Waiting for Google…']);
    status = connected(T0);
    native.event('gdrive:auth-complete');
    await settle();
    expect([ui.view(), ui.lastSync()]).toEqual(['connected', 'Last sync: Just now']);
    expect(ui.act('sync-now')!.disabled).toBe(false);
  });

  it('auth-error shows its translated text in the error view and frees the row', async () => {
    const ui = await startConnect();
    native.event('gdrive:auth-error', 'error.gdrive.oauthTimeout');
    await settle();
    expect([ui.view(), ui.banner()]).toEqual(['error', 'Google authorization timed out. Please try again.']);
    expect(ui.act('connect')!.disabled).toBe(false);
  });

  it.each([
    [
      'the address',
      'gdrive_auth_url',
      'error.gdrive.notConfigured',
      "Due to Google Drive misconfiguration, this feature isn't available. Please contact the developer from the Help & Support page accessible from the settings.",
    ],
    ['the browser', 'shell:opener|open_url', 'no opener', 'Something went wrong. Please try again.'],
  ])('a failure to get %s shows the error view', async (_name, cmd, error, shown) => {
    native.on('gdrive_auth_url', () => authUrl);
    native.fail(cmd, error);
    const ui = await show();
    click(ui.act('connect'));
    await settle();
    expect([ui.view(), ui.banner(), ui.act('connect')!.disabled]).toEqual(['error', shown, false]);
    native.on('shell:opener|open_url', () => null);
  });

  it('while waiting the row is busy; cancel (even a failed one) asks the status again', async () => {
    native.hold('gdrive_auth_url');
    native.on('gdrive_auth_url', () => authUrl);
    const ui = await show();
    click(ui.act('connect'));
    expect([ui.act('connect')!.disabled, text(ui.act('connect'))]).toEqual([true, 'Google Drive Opening browser…']);
    native.release('gdrive_auth_url');
    native.resolve(native.open('gdrive_auth_url')[0], authUrl);
    await settle();
    native.fail('gdrive_auth_cancel', 'no listener');
    const asked = statusAsks();
    click(ui.act('cancel-connect'));
    await settle();
    expect(console.error).toHaveBeenCalledWith('gdrive_auth_cancel:', 'no listener');
    expect([ui.view(), statusAsks(), ui.act('connect')!.disabled]).toEqual(['disconnected', asked + 1, false]);
  });
});

describe('Sync now', () => {
  async function pressSync(answer: (msg: Posted) => void) {
    status = connected();
    const ui = await show();
    native.hold('gdrive_manual_sync');
    click(ui.act('sync-now'));
    expect([ui.act('sync-now')!.disabled, text(ui.act('sync-now'))]).toEqual([true, 'Syncing… Reconcile this vault with Google Drive']);
    // The store writes a waiting save before it asks.
    await settle();
    const call = native.open('gdrive_manual_sync')[0];
    const asked = statusAsks();
    answer(call);
    await settle();
    expect(ui.act('sync-now')!.disabled).toBe(false);
    return { ...ui, asked };
  }

  it('uploaded: refreshes the site icons and the status', async () => {
    const icons = vi.spyOn(vaultStore, 'refreshFavicons');
    const ui = await pressSync((m) => native.resolve(m, { kind: 'uploaded' }));
    expect([icons.mock.calls.length, statusAsks() - ui.asked, ui.banner()]).toEqual([1, 1, null]);
  });

  it('pulled: takes the payload as the open vault, then as uploaded', async () => {
    const icons = vi.spyOn(vaultStore, 'refreshFavicons');
    const ui = await pressSync((m) => native.resolve(m, { kind: 'pulled', payload: payload(['From Drive']) }));
    expect(vaultStore.entries.map((e) => e.name)).toEqual(['From Drive']);
    expect([icons.mock.calls.length, statusAsks() - ui.asked]).toEqual([1, 1]);
  });

  it('conflict: opens the remote-change dialog, whose success asks the status', async () => {
    const ui = await pressSync((m) => native.resolve(m, { kind: 'conflict' }));
    expect([ui.drift().dataset.open, statusAsks() - ui.asked, ui.dialog()]).toEqual(['true', 0, null]);
    click(ui.drift().querySelector('[data-probe="success"]'));
    await settle();
    expect(statusAsks() - ui.asked).toBe(1);
    click(ui.drift().querySelector('[data-probe="close"]'));
    expect(ui.drift().dataset.open).toBe('false');
  });

  it('vanished: nothing more than the store flag\'s "Not synced"', async () => {
    const ui = await pressSync((m) => {
      native.event('gdrive:remote-vanished');
      native.resolve(m, { kind: 'vanished' });
    });
    expect([ui.lastSync(), statusAsks() - ui.asked, ui.banner(), ui.drift().dataset.open]).toEqual([
      'Last sync: Not synced',
      0,
      null,
      'false',
    ]);
  });

  it('firstConnectConflict: clears the store flag and opens the first-connection dialog', async () => {
    const ui = await pressSync((m) => {
      native.event('gdrive:conflict-on-connect');
      native.resolve(m, { kind: 'firstConnectConflict' });
    });
    expect([ui.step(), vaultStore.firstConnectConflict]).toEqual(['password', false]);
  });

  it.each<[string, Array<'event' | 'answer'>]>([
    ['the event, then the answer', ['event', 'answer']],
    ['the answer, then the event', ['answer', 'event']],
  ])('firstConnectConflict with %s: the dialog opens once and keeps what was typed', async (_case, order) => {
    status = connected();
    const ui = await show();
    native.hold('gdrive_manual_sync');
    click(ui.act('sync-now'));
    await settle();
    const call = native.open('gdrive_manual_sync')[0];
    const arrive = {
      event: () => native.event('gdrive:conflict-on-connect'),
      answer: () => native.resolve(call, { kind: 'firstConnectConflict' }),
    };
    arrive[order[0]]();
    await settle();
    const mounted = ui.dialog();
    expect(mounted).not.toBeNull();
    type(ui.field(), 'half-typed');
    arrive[order[1]]();
    await settle();
    expect([ui.dialog() === mounted, ui.step(), ui.field()!.value]).toEqual([true, 'password', 'half-typed']);
  });

  it('a change still in the save delay is written before Drive is asked, and an edit made meanwhile survives a pull', async () => {
    status = connected();
    const ui = await show();
    await expectSyncNowKeepsEdits(native, () => click(ui.act('sync-now')));
  });

  it('a pull answering after a lock is dropped: the vault stays locked and nothing opens', async () => {
    status = connected();
    const ui = await show();
    native.hold('gdrive_manual_sync');
    click(ui.act('sync-now'));
    await settle();
    const [call] = native.open('gdrive_manual_sync');
    const asked = statusAsks();
    await vaultStore.lock({ discardUnsaved: true });
    await settle();
    const locks = native.ofCmd('vault_lock').length;
    native.resolve(call, { kind: 'pulled', payload: payload(['From Drive']) });
    await settle();
    expect([vaultStore.unlocked, vaultStore.entries.length, native.ofCmd('vault_lock').length - locks]).toEqual([false, 0, 1]);
    expect([ui.banner(), ui.drift().dataset.open, ui.dialog(), statusAsks() - asked]).toEqual([null, 'false', null, 0]);
    expect(ui.act('sync-now')!.disabled).toBe(false);
  });

  it('an empty answer counts as uploaded: the status is asked again, nothing opens', async () => {
    const ui = await pressSync((m) => native.resolve(m, null));
    expect([statusAsks() - ui.asked, ui.banner(), ui.drift().dataset.open, ui.dialog(), ui.view()]).toEqual([
      1,
      null,
      'false',
      null,
      'connected',
    ]);
  });

  it.each([
    ['a translated error', 'error.gdrive.notConnectedReauth', 'Not connected to Google Drive. Please sign in again.'],
    [
      'a parametrised one',
      'error.gdrive.requestFailed|status=503 Service Unavailable',
      'Google Drive request failed (503 Service Unavailable).',
    ],
    ['a text that is no key', 'socket closed', 'Something went wrong. Please try again.'],
  ])('a failure with %s shows it in the banner, the view stays connected', async (_name, error, shown) => {
    const ui = await pressSync((m) => native.reject(m, error));
    expect([ui.banner(), ui.view()]).toEqual([shown, 'connected']);
    // The next press clears it.
    native.release('gdrive_manual_sync');
    native.on('gdrive_manual_sync', () => ({ kind: 'uploaded' }));
    click(ui.act('sync-now'));
    await settle();
    expect(ui.banner()).toBeNull();
  });
});

describe('disconnect', () => {
  it('shows the not-connected view once Drive is let go', async () => {
    status = connected();
    native.hold('gdrive_disconnect');
    const ui = await show();
    click(ui.act('disconnect'));
    expect([ui.act('disconnect')!.disabled, ui.act('sync-now')!.disabled]).toEqual([true, true]);
    native.resolve(native.open('gdrive_disconnect')[0], null);
    await settle();
    expect(ui.view()).toBe('disconnected');
  });

  it('a failure shows in the banner and keeps the connected view', async () => {
    status = connected();
    native.fail('gdrive_disconnect', 'error.gdrive.requestFailed|status=401 Unauthorized');
    const ui = await show();
    click(ui.act('disconnect'));
    await settle();
    expect([ui.view(), ui.banner(), ui.act('disconnect')!.disabled]).toEqual([
      'connected',
      'Google Drive request failed (401 Unauthorized).',
      false,
    ]);
    native.on('gdrive_disconnect', () => null);
  });
});
