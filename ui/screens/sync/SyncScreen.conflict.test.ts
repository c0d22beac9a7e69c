// The sync screen's first-connection conflict against the real bridge and the
// shared vault store, which hears the same native events the screen does.
import { afterEach, describe, expect, it, vi } from 'vitest';

const native = await vi.hoisted(async () => {
  const { FakeNative } = await import('../../testing/fake-native');
  // Installed before the stores load, so the vault store's own subscriptions reach it.
  return new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
});
vi.mock('./RemoteDriftDialog.svelte', () => import('../../testing/DialogProbe.svelte'));
vi.mock('./SyncDiffSummary.svelte', () => import('../../testing/DiffSummaryProbe.svelte'));

import { flushSync } from 'svelte';
import { cleanup, click, press, type } from '../../testing/screen';
import { T0, connected, notConnected, payload, text, useSyncScreen } from '../../testing/syncScreenHarness';
import { navStore } from '../../stores/nav.svelte';
import { viewportStore } from '../../stores/viewport.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { type VaultPayload } from '../../lib/model/vault';
import { settleFakeTimers as settle } from '../../testing/timers';

let status: unknown;
const { show, withConflict, toChoose, statusAsks } = useSyncScreen(native, { get: () => status, reset: () => (status = notConnected) });
type Ui = Awaited<ReturnType<typeof show>>;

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
