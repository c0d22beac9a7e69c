// The remote-change dialog against the real bridge and the shared vault store.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const native = await vi.hoisted(async () => {
  const { FakeNative } = await import('../../testing/fake-native');
  // Installed before the stores load, so the vault store's own subscriptions reach it.
  return new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
});

import { flushSync } from 'svelte';
import { cleanup, click, render } from '../../testing/screen';
import { storedEntry as entry, storedPayload } from '../../testing/vaultFixtures';
import type { UiLanguage } from '../../lib/i18n/languages';
import { fr } from '../../locales/fr';
import { ru } from '../../locales/ru';
import { languageStore } from '../../stores/language.svelte';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { type VaultPayload } from '../../lib/model/vault';
import RemoteDriftDialog from './RemoteDriftDialog.svelte';
import { settleFakeTimers as settle } from '../../testing/timers';
import { unlockWith } from '../../testing/unlock';

function payload(over: Partial<VaultPayload> = {}): VaultPayload {
  const p = storedPayload(over);
  p.settings = { ...p.settings, checkBreaches: false };
  return p;
}

const drive = () => payload({ entries: [entry(), entry({ id: 'd1', name: 'Only on Drive' })] });

beforeEach(async () => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  native.fail('gdrive_manual_sync', 'error.gdrive.notConnected');
  native.on('gdrive_preview_remote_vault', () => drive());
  native.on('gdrive_upload_vault', () => null);
  native.on('gdrive_disconnect', () => null);
  native.on('gdrive_reload_vault', () => drive());
  await unlockWith(native, payload());
  await settle();
  native.event('gdrive:disconnected');
  native.event('gdrive:remote-changed', { hasLocalChanges: true });
  navStore.go('home', null, { replace: true });
  native.posted.length = 0;
});

afterEach(async () => {
  cleanup();
  languageStore.setLang('en');
  for (const cmd of ['gdrive_preview_remote_vault', 'gdrive_upload_vault', 'gdrive_reload_vault']) native.release(cmd);
  await settle();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vaultStore.clearPendingMerge();
  await settle();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function show() {
  const onClose = vi.fn();
  const onSuccess = vi.fn(async () => {});
  const root = render(RemoteDriftDialog, { open: true, onClose, onSuccess });
  await settle();
  // Past the pause after the preview is drawn, so every option can be pressed.
  await vi.advanceTimersByTimeAsync(400);
  flushSync();
  const text = () => root.textContent!.replace(/\s+/g, ' ').trim();
  const option = (title: string) =>
    [...root.querySelectorAll<HTMLButtonElement>('.sync-choice')].find((b) => b.querySelector('.sync-choice-title')!.textContent === title);
  const cancelButton = () => root.querySelector<HTMLButtonElement>('.drift-cancel')!;
  const dialog = () => root.querySelector('dialog')!;
  return { root, onClose, onSuccess, text, option, cancelButton, dialog };
}

describe('the preview', () => {
  it('is asked once; while it loads a spinner line, then the summary of the Drive copy', async () => {
    native.hold('gdrive_preview_remote_vault');
    const ui = await show();
    expect(ui.text()).toContain('Loading preview…');
    expect(ui.option('Merge changes')!.disabled).toBe(true);
    native.resolve(native.open('gdrive_preview_remote_vault')[0], drive());
    await settle();
    expect(native.ofCmd('gdrive_preview_remote_vault')).toHaveLength(1);
    expect(ui.text()).toContain('Only on Drive (1)');
    expect(ui.text()).toContain('1 entry identical');
    expect(ui.root.querySelector('[data-section="added"] li')!.textContent).toContain('Only on Drive');
    expect(ui.option('Merge changes')!.disabled).toBe(false);
    expect(ui.option('Ignore and disconnect Drive')).toBeUndefined();
    expect(ui.dialog().getAttribute('aria-labelledby')).toBe(ui.root.querySelector('h2')!.id);
  });

  it.each<[string, (msg: ReturnType<typeof native.open>[number]) => void]>([
    ['the summary', (msg) => native.resolve(msg, drive())],
    ['the failure line', (msg) => native.reject(msg, 'error.vault.incorrectMasterOrCorrupted')],
  ])('the options that discard a side stay disabled while the preview loads and a moment after %s is drawn', async (_case, answer) => {
    native.hold('gdrive_preview_remote_vault');
    const ui = await show();
    const discarding = () => [ui.option('Reload from Drive')!.disabled, ui.option('Keep mine')!.disabled];
    expect(discarding()).toEqual([true, true]);
    answer(native.open('gdrive_preview_remote_vault')[0]);
    await settle();
    expect(ui.root.querySelector('.drift-loading')).toBeNull();
    expect(discarding()).toEqual([true, true]);
    click(ui.option('Keep mine')!);
    click(ui.option('Reload from Drive')!);
    await vi.advanceTimersByTimeAsync(399);
    flushSync();
    expect(discarding()).toEqual([true, true]);
    await vi.advanceTimersByTimeAsync(1);
    flushSync();
    expect(discarding()).toEqual([false, false]);
    expect([native.ofCmd('gdrive_upload_vault'), native.ofCmd('gdrive_reload_vault')]).toEqual([[], []]);
  });

  it('failing, it says so without the error text and offers disconnect in place of merge', async () => {
    native.fail('gdrive_preview_remote_vault', 'error.vault.incorrectMasterOrCorrupted');
    const ui = await show();
    expect(ui.text()).toContain("Couldn't decrypt the Drive vault to preview it");
    expect(ui.text()).not.toContain('incorrect');
    expect(ui.option('Merge changes')).toBeUndefined();
    expect([ui.option('Reload from Drive')!.disabled, ui.option('Keep mine')!.disabled]).toEqual([false, false]);
    click(ui.option('Ignore and disconnect Drive')!);
    await settle();
    expect(native.ofCmd('gdrive_disconnect')).toHaveLength(1);
    expect([ui.onClose.mock.calls.length, ui.onSuccess.mock.calls.length]).toEqual([1, 1]);
  });

  it('a failed disconnect shows its error and stays open', async () => {
    native.fail('gdrive_preview_remote_vault', 'error.vault.incorrectMasterOrCorrupted');
    native.fail('gdrive_disconnect', 'error.gdrive.requestFailed|status=500 Internal Server Error');
    const ui = await show();
    click(ui.option('Ignore and disconnect Drive')!);
    await settle();
    expect(ui.root.querySelector('.drift-error')!.textContent!.trim()).toBe('Google Drive request failed (500 Internal Server Error).');
    expect(ui.onClose).not.toHaveBeenCalled();
  });

  it.each<[string, unknown]>([
    ['no lists and no settings', { masterPasswordChangedAt: null }],
    ['lists that are not lists', { entries: 'x', notes: 7, settings: { categories: null } }],
  ])('a Drive copy with %s draws and merges without throwing', async (_case, odd) => {
    native.on('gdrive_preview_remote_vault', () => odd);
    const ui = await show();
    expect(ui.text()).toContain('Only on this device (1)');
    click(ui.option('Merge changes')!);
    const merge = vaultStore.pendingMerge!;
    expect([merge.origin, merge.remotePayload.entries, merge.remotePayload.notes]).toEqual(['drift', [], []]);
    expect(merge.remotePayload.settings.categories).toEqual([]);
    expect(navStore.screen).toBe('merge');
  });
  it.each<[string, unknown]>([
    ['beyond what a date holds', 8.64e15 + 1],
    ['not a number', 'yesterday'],
    ['missing', undefined],
  ])('a Drive record whose used time is %s is compared and merged without throwing', async (_case, used) => {
    native.on('gdrive_preview_remote_vault', () => payload({ entries: [entry({ used: used as number, user: 'someone else' })] }));
    const ui = await show();
    expect(ui.text()).toContain('Different (1)');
    click(ui.option('Merge changes')!);
    expect(vaultStore.pendingMerge!.remotePayload.entries).toHaveLength(1);
  });
});

describe('the choices', () => {
  it('Reload from Drive replaces the contents, closes, refreshes the icons and awaits onSuccess', async () => {
    const icons = vi.spyOn(vaultStore, 'refreshFavicons');
    const ui = await show();
    click(ui.option('Reload from Drive')!);
    await settle();
    expect(vaultStore.entries.map((e) => e.id)).toEqual(['e1', 'd1']);
    expect([ui.onClose.mock.calls.length, icons.mock.calls.length, ui.onSuccess.mock.calls.length]).toEqual([1, 1, 1]);
    expect([vaultStore.remoteChanged, navStore.screen]).toEqual([false, 'home']);
  });

  it.each<[string, () => Promise<void> | void]>([
    ['the vault locked meanwhile', () => vaultStore.lock()],
    ['the reload failing', () => void native.fail('gdrive_reload_vault', 'error.gdrive.network')],
  ])('Reload with %s closes and lands on login without a history entry', async (_case, before) => {
    navStore.go('list');
    const ui = await show();
    await before();
    await settle();
    click(ui.option('Reload from Drive')!);
    await settle();
    expect([ui.onClose.mock.calls.length, ui.onSuccess.mock.calls.length]).toEqual([1, 0]);
    expect([navStore.screen, navStore.stackDepth, vaultStore.unlocked]).toEqual(['login', 0, false]);
  });

  it('a reload answering after a lock leaves the vault locked and lands on login without a history entry', async () => {
    navStore.go('list');
    const ui = await show();
    native.hold('gdrive_reload_vault');
    click(ui.option('Reload from Drive')!);
    await settle();
    await vaultStore.lock({ discardUnsaved: true });
    await settle();
    const locks = native.ofCmd('vault_lock').length;
    native.resolve(native.open('gdrive_reload_vault')[0], drive());
    await settle();
    expect([vaultStore.unlocked, vaultStore.entries.length, native.ofCmd('vault_lock').length - locks]).toEqual([false, 0, 1]);
    expect([ui.onClose.mock.calls.length, ui.onSuccess.mock.calls.length, navStore.screen, navStore.stackDepth]).toEqual([
      1,
      0,
      'login',
      0,
    ]);
  });

  it('Keep mine acknowledges, then uploads directly; closes and awaits onSuccess', async () => {
    const ui = await show();
    click(ui.option('Keep mine')!);
    await settle();
    expect(native.order(['gdrive_acknowledge_remote_change', 'gdrive_upload_vault'])).toEqual([
      'gdrive_acknowledge_remote_change',
      'gdrive_upload_vault',
    ]);
    expect([vaultStore.remoteChanged, ui.onClose.mock.calls.length, ui.onSuccess.mock.calls.length]).toEqual([false, 1, 1]);
  });

  it.each<[UiLanguage, string, string]>([
    ['en', 'Keep mine', "Your vault is larger than 16 MB and can't be synced with Google Drive. It is still saved on this device."],
    ['fr', fr['sync.drift.keepMine.title'], fr['error.gdrive.vaultTooLarge']],
    ['ru', ru['sync.drift.keepMine.title'], ru['error.gdrive.vaultTooLarge']],
  ])(
    'Keep mine (%s) whose upload is refused as too large shows why and stays open; the banner flag is gone',
    async (lang, keepMine, shown) => {
      languageStore.setLang(lang);
      native.fail('gdrive_upload_vault', 'error.gdrive.vaultTooLarge');
      const ui = await show();
      click(ui.option(keepMine)!);
      await settle();
      expect(ui.root.querySelector('.drift-error')!.textContent!.trim()).toBe(shown);
      expect([ui.onClose.mock.calls.length, vaultStore.remoteChanged, vaultStore.lastUploadError]).toEqual([0, false, null]);
      expect(ui.option(keepMine)!.disabled).toBe(false);
    },
  );

  it('Merge changes keeps the previewed copy as a drift merge, closes and goes to the merge screen', async () => {
    const ui = await show();
    click(ui.option('Merge changes')!);
    expect(vaultStore.pendingMerge).toEqual({ remotePayload: drive(), origin: 'drift' });
    expect([ui.onClose.mock.calls.length, navStore.screen]).toEqual([1, 'merge']);
  });

  it('while a choice runs every option and Cancel are disabled, and Cancel, Escape and the backdrop do nothing', async () => {
    native.hold('gdrive_upload_vault');
    const ui = await show();
    click(ui.option('Keep mine')!);
    await settle();
    const options = [...ui.root.querySelectorAll<HTMLButtonElement>('.sync-choice')];
    expect(options.map((b) => b.disabled)).toEqual([true, true, true]);
    expect([ui.cancelButton().disabled, ui.cancelButton().textContent!.trim()]).toEqual([true, 'Working…']);
    ui.dialog().dispatchEvent(new Event('cancel', { cancelable: true }));
    ui.dialog().dispatchEvent(new MouseEvent('click', { bubbles: true }));
    click(ui.option('Reload from Drive')!);
    expect(ui.onClose).not.toHaveBeenCalled();
    expect(native.ofCmd('gdrive_reload_vault')).toHaveLength(0);
    native.resolve(native.open('gdrive_upload_vault')[0]);
    await settle();
    expect(ui.onClose).toHaveBeenCalledTimes(1);
  });

  it('Cancel, Escape and the backdrop close it when idle', async () => {
    const ui = await show();
    click(ui.cancelButton());
    ui.dialog().dispatchEvent(new Event('cancel', { cancelable: true }));
    ui.dialog().dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(ui.onClose).toHaveBeenCalledTimes(3);
    expect(ui.cancelButton().textContent!.trim()).toBe('Cancel');
  });

  it('closed, it draws nothing and sends nothing', async () => {
    const root = render(RemoteDriftDialog, { open: false, onClose: () => {} });
    await settle();
    expect([root.querySelector('dialog'), native.ofCmd('gdrive_preview_remote_vault').length]).toEqual([null, 0]);
  });
});
