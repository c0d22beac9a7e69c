// The sync screen against the real bridge and the shared vault store, which
// hears the same native events the screen does.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const native = await vi.hoisted(async () => {
  const { FakeNative } = await import('../../testing/fake-native');
  // Installed before the stores load, so the vault store's own subscriptions reach it.
  return new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
});
vi.mock('./RemoteDriftDialog.svelte', () => import('../../testing/DialogProbe.svelte'));
vi.mock('./SyncDiffSummary.svelte', () => import('../../testing/DiffSummaryProbe.svelte'));

import { flushSync } from 'svelte';
import { makeEntry } from '../../testing/entryFixtures';
import type { Posted } from '../../testing/fake-native';
import { cleanup, click, press, render, type } from '../../testing/screen';
import { navStore } from '../../stores/nav.svelte';
import { viewportStore } from '../../stores/viewport.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { newVaultPayload, type VaultPayload } from '../../lib/model/vault';
import SyncScreen from './SyncScreen.svelte';
import { expectSyncNowKeepsEdits } from '../../testing/syncNowScenario';
import { settleFakeTimers as settle } from '../../testing/timers';
import { unlockWith } from '../../testing/unlock';

const minute = 60_000;
const T0 = Date.UTC(2026, 11, 16, 9, 0, 0);

let status: unknown;

function payload(names: string[], notes: string[] = []): VaultPayload {
  const p = newVaultPayload();
  p.entries = names.map((name) => makeEntry({ name, url: '' }));
  p.notes = notes.map((title, i) => ({ id: `n${i}`, title, text: '', cat: null, created: 1, used: 1 }));
  p.settings.checkBreaches = false;
  p.settings.fetchFavicons = false;
  return p;
}

const connected = (lastSyncMs: number | null = T0 - 90 * minute) => ({ connected: true, lastSyncMs, error: null });
const notConnected = { connected: false, lastSyncMs: null, error: null };
const statusAsks = () => native.ofCmd('gdrive_sync_status').length;
const text = (el: Element | null | undefined) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  status = notConnected;
  native.on('gdrive_sync_status', () => {
    if (status instanceof Error) throw status.message;
    return status;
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

describe('the first-connection conflict', () => {
  it('a conflict found before the screen opened: the flag is cleared and the dialog opens at the password step', async () => {
    const ui = await withConflict();
    expect(vaultStore.firstConnectConflict).toBe(false);
    expect(text(ui.dialog()!.querySelector('h2'))).toBe('Master password for the Drive vault');
    expect(ui.dialog()!.getAttribute('aria-labelledby')).toBe(ui.dialog()!.querySelector('h2')!.id);
  });

  it('the event opens the dialog and clears the flag, so a later visit does not reopen it', async () => {
    const ui = await show();
    expect(ui.dialog()).toBeNull();
    native.event('gdrive:conflict-on-connect');
    await settle();
    expect([ui.step(), vaultStore.firstConnectConflict]).toEqual(['password', false]);
    cleanup();
    const again = await show();
    expect(again.dialog()).toBeNull();
  });

  it('a second event leaves the open dialog as it is, with what was typed', async () => {
    const ui = await withConflict();
    const mounted = ui.dialog();
    type(ui.field(), 'typed');
    native.event('gdrive:conflict-on-connect');
    await settle();
    expect([ui.dialog() === mounted, ui.step(), ui.field()!.value]).toEqual([true, 'password', 'typed']);
  });

  it('neither Escape nor the backdrop closes it', async () => {
    const ui = await withConflict();
    ui.dialog()!.dispatchEvent(new Event('cancel', { cancelable: true }));
    click(ui.dialog());
    await settle();
    expect(ui.step()).toBe('password');
  });

  it('while it is open, a remote change does not open the other dialog; once closed it does', async () => {
    const ui = await withConflict();
    native.event('gdrive:remote-changed', { hasLocalChanges: true });
    await settle();
    expect(ui.drift().dataset.open).toBe('false');
    native.on('gdrive_disconnect', () => null);
    click(ui.inDialog('cancel'));
    await settle();
    native.event('gdrive:remote-changed', { hasLocalChanges: true });
    await settle();
    expect(ui.drift().dataset.open).toBe('true');
  });

  it('auth-complete while it is open leaves the connecting card and does not ask the status', async () => {
    native.on('gdrive_auth_url', () => 'https://accounts.google.test/auth');
    const ui = await show();
    click(ui.act('connect'));
    await settle();
    native.event('gdrive:conflict-on-connect');
    const asked = statusAsks();
    native.event('gdrive:auth-complete');
    await settle();
    expect([ui.view(), statusAsks(), ui.step()]).toEqual(['connecting', asked, 'password']);
  });

  describe('password step', () => {
    it('an empty password sends nothing, by button or Enter', async () => {
      const ui = await withConflict();
      expect(ui.inDialog('continue')!.disabled).toBe(true);
      press(ui.field(), 'Enter');
      click(ui.inDialog('continue'));
      await settle();
      expect(native.ofCmd('gdrive_preview_drive_vault')).toHaveLength(0);
    });

    it('a wrong Drive password shows its error, keeps what was typed and the step', async () => {
      const ui = await withConflict();
      native.fail('gdrive_preview_drive_vault', 'error.vault.incorrectMasterOrCorrupted');
      type(ui.field(), 'wrong');
      press(ui.field(), 'Enter');
      await settle();
      expect(native.ofCmd('gdrive_preview_drive_vault').at(-1)!.args).toEqual({ password: 'wrong' });
      expect([ui.step(), ui.field()!.value, ui.dialogError()]).toEqual([
        'password',
        'wrong',
        'Incorrect master password or corrupted vault.',
      ]);
      expect(ui.inDialog('continue')!.disabled).toBe(false);
    });

    it('says "Decrypting…" and is disabled while the preview runs', async () => {
      const ui = await withConflict();
      native.hold('gdrive_preview_drive_vault');
      type(ui.field(), 'drive-pw');
      click(ui.inDialog('continue'));
      expect([text(ui.inDialog('continue')), ui.field()!.disabled, text(ui.inDialog('cancel'))]).toEqual(['Decrypting…', true, 'Working…']);
    });

    it('the eye shows and hides the password', async () => {
      const ui = await withConflict();
      const eye = ui.dialog()!.querySelector<HTMLButtonElement>('.fc-eye')!;
      expect([ui.field()!.type, eye.getAttribute('aria-label')]).toEqual(['password', 'Show password']);
      click(eye);
      expect([ui.field()!.type, eye.getAttribute('aria-label')]).toEqual(['text', 'Hide password']);
    });

    it('cancel disconnects Drive, closes the dialog and shows the not-connected view', async () => {
      status = connected();
      const ui = await withConflict();
      native.on('gdrive_disconnect', () => null);
      click(ui.inDialog('cancel'));
      await settle();
      expect([ui.dialog(), ui.view()]).toEqual([null, 'disconnected']);
    });

    it('a failed cancel shows its error and stays', async () => {
      const ui = await withConflict();
      native.fail('gdrive_disconnect', 'error.gdrive.requestFailed|status=500 Internal Server Error');
      click(ui.inDialog('cancel'));
      await settle();
      expect([ui.step(), ui.dialogError()]).toEqual(['password', 'Google Drive request failed (500 Internal Server Error).']);
      native.on('gdrive_disconnect', () => null);
    });
  });

  describe('force replace', () => {
    it('arms at 3,000 ms, not at 2,999; leaving and coming back starts the count again', async () => {
      const ui = await withConflict();
      click(ui.inDialog('force-replace'));
      expect(ui.step()).toBe('force-replace');
      await vi.advanceTimersByTimeAsync(2_999);
      flushSync();
      expect(ui.inDialog('erase-upload')!.disabled).toBe(true);
      click(ui.inDialog('erase-upload'));
      await settle();
      expect(native.ofCmd('gdrive_replace_drive_vault')).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      flushSync();
      expect(ui.inDialog('erase-upload')!.disabled).toBe(false);

      click(ui.inDialog('back'));
      expect(ui.step()).toBe('password');
      click(ui.inDialog('force-replace'));
      await vi.advanceTimersByTimeAsync(2_999);
      flushSync();
      expect(ui.inDialog('erase-upload')!.disabled).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      flushSync();
      expect(ui.inDialog('erase-upload')!.disabled).toBe(false);
    });

    it('once armed, erases and uploads: the dialog closes and the status is asked again', async () => {
      const ui = await withConflict();
      click(ui.inDialog('force-replace'));
      await vi.advanceTimersByTimeAsync(3_000);
      flushSync();
      native.hold('gdrive_replace_drive_vault');
      click(ui.inDialog('erase-upload'));
      expect([text(ui.inDialog('erase-upload')), ui.inDialog('back')!.disabled]).toEqual(['Replacing…', true]);
      status = connected(T0);
      const asked = statusAsks();
      native.resolve(native.open('gdrive_replace_drive_vault')[0], null);
      await settle();
      expect([ui.dialog(), statusAsks() - asked, ui.view(), ui.lastSync()]).toEqual([null, 1, 'connected', 'Last sync: Just now']);
    });

    it('a failed replace shows its error in the dialog', async () => {
      const ui = await withConflict();
      click(ui.inDialog('force-replace'));
      await vi.advanceTimersByTimeAsync(3_000);
      flushSync();
      native.fail('gdrive_replace_drive_vault', 'error.gdrive.notConnected');
      click(ui.inDialog('erase-upload'));
      await settle();
      expect([ui.step(), ui.dialogError()]).toEqual(['force-replace', 'Not connected to Google Drive.']);
    });

    it('the arming stops when the screen closes', async () => {
      const ui = await withConflict();
      const before = vi.getTimerCount();
      click(ui.inDialog('force-replace'));
      await settle();
      expect(vi.getTimerCount()).toBe(before + 1);
      cleanup();
      expect(vi.getTimerCount()).toBe(before);
    });
  });

  describe('choose step', () => {
    it('shows the comparison by name with the preview', async () => {
      const ui = await withConflict();
      const preview = payload(['Mail', 'Drive only'], []);
      preview.settings.autoLock = false;
      preview.settings.categories = vaultStore.settings.categories.map((c) => ({ ...c }));
      await toChoose(ui, preview);
      const probe = ui.dialog()!.querySelector<HTMLElement>('[data-testid="diff-probe"]')!;
      // "Mail" pairs by name though its ids differ; "Bank" is only here, the note too.
      expect([probe.dataset.entries, probe.dataset.notes, probe.dataset.settings]).toEqual(['+1 -1 ~0 =1', '+0 -1 ~0', 'autoLock']);
      expect(text(ui.dialog()!.querySelector('h2'))).toBe('Choose which vault to keep');
    });

    it('a preview without notes compares against none', async () => {
      const ui = await withConflict();
      const preview = payload(['Mail']) as Partial<VaultPayload>;
      delete preview.notes;
      await toChoose(ui, preview as VaultPayload);
      const probe = ui.dialog()!.querySelector<HTMLElement>('[data-testid="diff-probe"]')!;
      expect(probe.dataset.notes).toBe('+0 -1 ~0');
    });

    it("Use Drive's vault takes it with the password and lands on home with no history", async () => {
      const ui = await withConflict();
      await toChoose(ui);
      const icons = vi.spyOn(vaultStore, 'refreshFavicons');
      native.on('gdrive_take_drive_vault', () => payload(['Taken']));
      click(ui.inDialog('use-drive'));
      await settle();
      expect(native.ofCmd('gdrive_take_drive_vault').at(-1)!.args).toEqual({ password: 'drive-pw' });
      expect(vaultStore.entries.map((e) => e.name)).toEqual(['Taken']);
      expect([icons.mock.calls.length, navStore.screen, navStore.stackDepth, ui.dialog()]).toEqual([1, 'home', 0, null]);
    });

    it('a take answering after a lock does not reopen the vault and does not go home', async () => {
      const ui = await withConflict();
      await toChoose(ui);
      const icons = vi.spyOn(vaultStore, 'refreshFavicons');
      native.hold('gdrive_take_drive_vault');
      click(ui.inDialog('use-drive'));
      await settle();
      await vaultStore.lock({ discardUnsaved: true });
      await settle();
      const locks = native.ofCmd('vault_lock').length;
      native.release('gdrive_take_drive_vault');
      native.resolve(native.open('gdrive_take_drive_vault')[0], payload(['Taken']));
      await settle();
      // The native side opened the Drive vault for that answer: it is locked there again.
      expect([vaultStore.unlocked, vaultStore.entries.length, native.ofCmd('vault_lock').length - locks]).toEqual([false, 0, 1]);
      expect([icons.mock.calls.length, navStore.screen, ui.dialogError()]).toEqual([0, 'sync', null]);
    });

    it('a failed take shows its error and keeps the choice', async () => {
      const ui = await withConflict();
      await toChoose(ui);
      native.fail('gdrive_take_drive_vault', 'error.vault.incorrectMasterOrCorrupted');
      click(ui.inDialog('use-drive'));
      await settle();
      expect([ui.step(), ui.dialogError(), vaultStore.entries.map((e) => e.name)]).toEqual([
        'choose',
        'Incorrect master password or corrupted vault.',
        ['Mail', 'Bank'],
      ]);
    });

    it("Replace Drive's vault acts at once, without arming", async () => {
      const ui = await withConflict();
      await toChoose(ui);
      status = connected(T0);
      const sent = native.ofCmd('gdrive_replace_drive_vault').length;
      click(ui.inDialog('replace-drive'));
      await settle();
      expect([native.ofCmd('gdrive_replace_drive_vault').length - sent, ui.dialog(), ui.view()]).toEqual([1, null, 'connected']);
    });

    it('merge keeps the Drive vault and its password for the wizard and sends nothing', async () => {
      const ui = await withConflict();
      const preview = payload(['Drive only']);
      await toChoose(ui, preview);
      const sent = native.posted.length;
      click(ui.inDialog('merge'));
      await settle();
      expect(vaultStore.pendingMerge).toEqual({ remotePayload: preview, origin: 'first-connect', drivePassword: 'drive-pw' });
      expect([navStore.screen, navStore.stackDepth, ui.dialog()]).toEqual(['merge', 2, null]);
      expect(native.posted.slice(sent).filter((m) => m.cmd.startsWith('gdrive_'))).toEqual([]);
    });

    it('every option waits while one runs', async () => {
      const ui = await withConflict();
      await toChoose(ui);
      native.hold('gdrive_take_drive_vault');
      click(ui.inDialog('use-drive'));
      const options = ['use-drive', 'replace-drive', 'merge', 'cancel'].map((a) => ui.inDialog(a)!.disabled);
      expect(options).toEqual([true, true, true, true]);
      const sent = native.posted.length;
      for (const a of ['replace-drive', 'merge', 'cancel']) click(ui.inDialog(a));
      await settle();
      expect(native.posted.slice(sent).map((m) => m.cmd)).toEqual([]);
      expect(vaultStore.pendingMerge).toBeNull();
    });
  });
});

describe('the first-connection dialog drawn again while open (the window crossed the wide layout)', () => {
  const wasWide = viewportStore.wide;
  afterEach(() => {
    viewportStore.wide = wasWide;
  });
  // What the root does when the window crosses the wide layout.
  const redrawn = () => {
    cleanup();
    viewportStore.wide = !viewportStore.wide;
    return show();
  };

  it.each<[string, (ui: Ui) => Promise<void>, string]>([
    ['the password step comes back empty', async (ui) => type(ui.field(), 'half-typed'), 'password'],
    ['the choose step asks for the password again', (ui) => toChoose(ui), 'password'],
    ['the blind replace step comes back unarmed', async (ui) => click(ui.inDialog('force-replace')), 'force-replace'],
  ])('%s', async (_case, reach, back) => {
    const ui = await withConflict();
    await reach(ui);
    await settle();
    const again = await redrawn();
    expect([again.step(), again.field()?.value ?? null]).toEqual([back, back === 'password' ? '' : null]);
    if (back === 'force-replace') {
      const erase = () => again.inDialog('erase-upload')!.disabled;
      expect(erase()).toBe(true);
      await vi.advanceTimersByTimeAsync(3000);
      flushSync();
      expect(erase()).toBe(false);
    }
  });

  it('leaving the screen, or closing the dialog, does not bring it back on the next visit', async () => {
    await withConflict();
    navStore.go('home');
    cleanup();
    viewportStore.wide = !viewportStore.wide;
    navStore.go('sync');
    let ui = await show();
    expect(ui.dialog()).toBeNull();
    cleanup();
    ui = await withConflict();
    click(ui.inDialog('cancel'));
    await settle();
    expect((await redrawn()).dialog()).toBeNull();
  });
});
