// The first-connection dialog with the real comparison, against the real
// bridge and the shared vault store: the Drive vault comes from another device
// and may lack what this version writes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const native = await vi.hoisted(async () => {
  const { FakeNative } = await import('../../testing/fake-native');
  // Installed before the stores load, so the vault store's own subscriptions reach it.
  return new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
});

import { cleanup, click, press, render, type } from '../../testing/screen';
import { storedEntry as entry, storedPayload } from '../../testing/vaultFixtures';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import FirstConnectDialog from './FirstConnectDialog.svelte';
import { settleFakeTimers as settle } from '../../testing/timers';
import { unlockWith } from '../../testing/unlock';

beforeEach(async () => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const here = storedPayload({ entries: [entry(), entry({ id: 'e2', name: 'Bank', url: '' })] });
  here.settings = { ...here.settings, checkBreaches: false };
  native.fail('gdrive_manual_sync', 'error.gdrive.notConnected');
  await unlockWith(native, here);
  await settle();
  navStore.go('home', null, { replace: true });
  navStore.go('sync');
});

afterEach(async () => {
  cleanup();
  vaultStore.clearPendingMerge();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  await settle();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function toChoose(preview: unknown) {
  const onExit = vi.fn();
  native.on('gdrive_preview_drive_vault', () => preview);
  const root = render(FirstConnectDialog, { onExit });
  type(root.querySelector('input'), 'drive-pw');
  press(root.querySelector('input'), 'Enter');
  await settle();
  const dialog = () => root.querySelector<HTMLDialogElement>('dialog')!;
  const text = () => dialog().textContent!.replace(/\s+/g, ' ').trim();
  const act = (name: string) => dialog().querySelector<HTMLButtonElement>(`[data-action="${name}"]`);
  return { root, onExit, dialog, text, act, step: () => dialog().dataset.step };
}

const odd = (used: unknown) => entry({ id: 'd-mail', used: used as number, user: 'someone else' });

describe('a Drive vault written by another device', () => {
  it.each<[string, unknown, string[]]>([
    // case, the preview's answer, texts the comparison shows
    ['no lists and no settings', { masterPasswordChangedAt: null }, ['Only on this device (2)']],
    [
      'lists that are not lists, categories that are no list',
      { entries: 'x', notes: 7, settings: { categories: null } },
      ['Only on this device (2)'],
    ],
    ['a used time beyond what a date holds', { entries: [odd(8.64e15 + 1)], settings: {} }, ['Only on this device (1)', 'Different (1)']],
    ['a used time that is no number', { entries: [odd('yesterday')] }, ['Different (1)']],
    ['a used time that is missing', { entries: [odd(undefined)] }, ['Different (1)']],
  ])('%s: compared and handed to the merge without throwing', async (_case, preview, shown) => {
    const ui = await toChoose(preview);
    expect(ui.step()).toBe('choose');
    for (const t of shown) expect(ui.text()).toContain(t);
    click(ui.act('merge'));
    const merge = vaultStore.pendingMerge!;
    expect([merge.origin, merge.drivePassword, navStore.screen]).toEqual(['first-connect', 'drive-pw', 'merge']);
    const remote = merge.remotePayload;
    // What the wizard and the commit read is always there.
    expect([Array.isArray(remote.entries), Array.isArray(remote.notes), Array.isArray(remote.settings.categories)]).toEqual([
      true,
      true,
      true,
    ]);
    expect(ui.onExit).toHaveBeenCalledWith('merging');
  });

  it.each<[string, unknown]>([
    ['no answer', null],
    ['a list', []],
    ['a text', 'vault'],
  ])('a preview answering %s is a failure: the password step stays with the general error', async (_case, preview) => {
    const ui = await toChoose(preview);
    expect(ui.step()).toBe('password');
    expect(ui.dialog().querySelector('.fc-error')!.textContent!.trim()).toBe('Something went wrong. Please try again.');
    expect((ui.root.querySelector('input') as HTMLInputElement).value).toBe('drive-pw');
  });
});
