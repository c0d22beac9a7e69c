// What the sync screen and its two dialogs draw, in order: each icon by name,
// size and colour, with the texts around it.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

const native = await vi.hoisted(async () => {
  const { FakeNative } = await import('../../testing/fake-native');
  // Installed before the stores load, so the vault store's own subscriptions reach it.
  return new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
});

import { flushSync } from 'svelte';
import Icon from '../../lib/ui/Icon.svelte';
import { iconNames } from '../../lib/ui/icons';
import { cleanup, click, press, render, type } from '../../testing/screen';
import { storedEntry as entry, storedPayload } from '../../testing/vaultFixtures';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import RemoteDriftDialog from './RemoteDriftDialog.svelte';
import SyncScreen from './SyncScreen.svelte';
import { settleFakeTimers as settle } from '../../testing/timers';
import { unlockWith } from '../../testing/unlock';

/** A Drive vault like this device's, with one more entry. */
function driveWithOneMore() {
  const p = storedPayload({ entries: [entry(), entry({ id: 'd', name: 'Drive only' })] });
  p.settings = { ...p.settings, checkBreaches: false };
  return p;
}

/** Every icon's drawing, to name the icons a view shows. */
const drawings = new Map<string, string>();
beforeAll(() => {
  for (const name of iconNames) {
    const root = render(Icon, { name, size: 24 });
    drawings.set(root.querySelector('svg')!.innerHTML, name);
    cleanup();
  }
});

/** The icons inside `root`, in document order: "name size" and the colour when one is set. */
function icons(root: Element): string[] {
  return [...root.querySelectorAll('svg')].map((svg) => {
    const name = drawings.get(svg.innerHTML) ?? '?';
    const stroke = svg.getAttribute('stroke');
    return [name, svg.getAttribute('width'), stroke && stroke !== 'currentColor' ? stroke : ''].join(' ').trim();
  });
}

let status: unknown;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const here = storedPayload();
  here.settings = { ...here.settings, checkBreaches: false };
  native.fail('gdrive_manual_sync', 'error.gdrive.notConnected');
  status = { connected: true, lastSyncMs: null, error: null };
  native.on('gdrive_sync_status', () => status);
  await unlockWith(native, here);
  await settle();
  native.event('gdrive:disconnected');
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

describe('the sync screen', () => {
  it('connected: back, the provider card, Sync now on its tile, the error banner, then disconnect', async () => {
    native.fail('gdrive_manual_sync', 'error.gdrive.notConnectedReauth');
    const root = render(SyncScreen);
    await settle();
    click(root.querySelector('[data-action="sync-now"]'));
    await settle();
    expect(icons(root.querySelector('.sync-body')!)).toEqual([
      'google 22',
      'refresh 15 #fff',
      'alert 18 var(--bad)',
      'trash 15 var(--bad)',
    ]);
    expect(icons(root.querySelector('.nav-bar')!)).toEqual(['back 18']);
    expect(root.querySelector('.nav-back')!.textContent!.trim()).toBe('Settings');
  });

  it('not connected: the provider row with its chevron', async () => {
    status = { connected: false, lastSyncMs: null, error: null };
    const root = render(SyncScreen);
    await settle();
    expect(icons(root.querySelector('.sync-body')!)).toEqual(['google 18', 'chev 14']);
    expect([...root.querySelectorAll('.sync-body .section-title')].map((h) => h.textContent)).toEqual([
      'CLOUD BACKUP',
      'AVAILABLE PROVIDERS',
    ]);
  });
});

describe('the first-connection dialog', () => {
  async function open() {
    native.event('gdrive:conflict-on-connect');
    const root = render(SyncScreen);
    await settle();
    const dialog = () => root.querySelector<HTMLDialogElement>('dialog[data-dialog="first-connect"]')!;
    const act = (name: string) => dialog().querySelector<HTMLButtonElement>(`[data-action="${name}"]`)!;
    const texts = () => [...dialog().querySelectorAll('h2, p, button')].map((el) => el.textContent!.replace(/\s+/g, ' ').trim());
    return { root, dialog, act, texts };
  }

  it('the password step: key, the field with its eye, the error line, Continue, the link, cancel', async () => {
    native.fail('gdrive_preview_drive_vault', 'error.vault.incorrectMasterOrCorrupted');
    const ui = await open();
    type(ui.dialog().querySelector('input'), 'wrong');
    press(ui.dialog().querySelector('input'), 'Enter');
    await settle();
    expect(icons(ui.dialog())).toEqual(['key 22 var(--accent)', 'eye 18', 'alert 14 var(--bad)']);
    expect(ui.texts()).toEqual([
      'Master password for the Drive vault',
      "Enter the master password used by the Drive vault. We'll decrypt it locally so you can compare it to this device's vault before committing.",
      '',
      'Incorrect master password or corrupted vault.',
      'Continue',
      "I've lost the Drive password — replace it with this device's vault",
      'Cancel — disconnect Drive',
    ]);
  });

  it('the force-replace step: the warning, the emphasis on its own line, the arming button, Back', async () => {
    const ui = await open();
    click(ui.act('force-replace'));
    flushSync();
    expect(icons(ui.dialog())).toEqual(['alert 22 var(--warn)']);
    expect(ui.dialog().querySelector('p strong.fc-emphasis')!.textContent).toBe('This action is irreversible.');
    expect(ui.texts().slice(0, 1).concat(ui.texts().slice(2))).toEqual(["Erase Drive's vault?", 'Erase and upload mine', 'Back']);
    expect(ui.act('erase-upload').style.getPropertyValue('--arm-ms')).toBe('3000ms');
  });

  it('the choose step: the comparison, then take, replace and merge, then cancel', async () => {
    native.on('gdrive_preview_drive_vault', driveWithOneMore);
    const ui = await open();
    type(ui.dialog().querySelector('input'), 'drive-pw');
    press(ui.dialog().querySelector('input'), 'Enter');
    await settle();
    expect(icons(ui.dialog())).toEqual([
      'alert 22 var(--accent)',
      'chev 12 var(--ink-3)',
      'globe 16 #fff',
      'trash 16 #fff',
      'refresh 16 #fff',
    ]);
    expect([...ui.dialog().querySelectorAll('.sync-choice-title')].map((t) => t.textContent)).toEqual([
      "Use Drive's vault",
      "Replace Drive's vault",
      'Merge the two vaults',
    ]);
    expect(ui.act('replace-drive').classList.contains('danger')).toBe(true);
  });
});

describe('the remote-change dialog', () => {
  async function open() {
    const root = render(RemoteDriftDialog, { open: true, onClose: () => {} });
    await settle();
    const titles = () => [...root.querySelectorAll('.sync-choice-title')].map((t) => t.textContent);
    return { root, titles };
  }

  it('with the preview: the comparison, reload, keep mine, merge, cancel', async () => {
    native.on('gdrive_preview_remote_vault', driveWithOneMore);
    const ui = await open();
    expect(icons(ui.root)).toEqual([
      'alert 22 var(--accent)',
      'chev 12 var(--ink-3)',
      'refresh 16 var(--accent)',
      'trash 16 var(--bad)',
      'refresh 16 var(--accent)',
    ]);
    expect(ui.titles()).toEqual(['Reload from Drive', 'Keep mine', 'Merge changes']);
    expect(ui.root.querySelector('.drift-cancel')!.textContent!.trim()).toBe('Cancel');
  });

  it('without it: the failure line, and disconnect in place of merge', async () => {
    native.fail('gdrive_preview_remote_vault', 'error.vault.incorrectMasterOrCorrupted');
    const ui = await open();
    expect(icons(ui.root)).toEqual([
      'alert 22 var(--accent)',
      'alert 14',
      'refresh 16 var(--accent)',
      'trash 16 var(--bad)',
      'globe 16 var(--accent)',
    ]);
    expect(ui.titles()).toEqual(['Reload from Drive', 'Keep mine', 'Ignore and disconnect Drive']);
  });
});
