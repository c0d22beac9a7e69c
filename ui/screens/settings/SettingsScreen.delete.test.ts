// Deleting the vault from settings, in both layouts: the dialog's texts, its
// arming wait, a failure and a retry, and the clipboard cleared after.
import { describe, expect, it, vi } from 'vitest';
import { action, board, layouts, mount, native, open, settle, text, useSettingsHarness } from '../../testing/settingsHarness';
import { flushSync } from 'svelte';
import { copyToClipboard } from '../../lib/platform/clipboard';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { click } from '../../testing/screen';

useSettingsHarness();

describe.each(layouts)('deleting the vault (%s)', (name, component) => {
  const dialog = (root: HTMLElement) => root.querySelector<HTMLDialogElement>('[data-dialog="delete-vault"]');
  const confirm = (root: HTMLElement) => dialog(root)!.querySelector<HTMLButtonElement>('[data-action="confirm-delete"]')!;
  const cancelButton = (root: HTMLElement) => dialog(root)!.querySelector<HTMLButtonElement>('.btn-ghost')!;
  const escape = (root: HTMLElement) => {
    dialog(root)!.dispatchEvent(new Event('cancel', { cancelable: true }));
    flushSync();
  };

  it('shows its texts; the confirm arms after 3 s, and reopening starts the wait again', async () => {
    await open();
    const root = await mount(component);
    click(action(root, 'delete'));
    expect(text(dialog(root)!.querySelector('h2'))).toBe('Delete vault?');
    expect(text(dialog(root)!.querySelector('p'))).toBe(
      "This permanently erases your encrypted vault from this device. Your saved entries and settings cannot be recovered. If Google Drive is connected, its copy stays in Drive's hidden app folder. To remove it too, revoke Kelvo's access on your Google Account's security page. This action is irreversible.",
    );
    expect(dialog(root)!.getAttribute('aria-labelledby')).toBe(dialog(root)!.querySelector('h2')!.id);
    expect(dialog(root)!.querySelector('.vault-delete-card')!.classList.contains('pane')).toBe(name === 'desktop pane');
    expect(confirm(root).style.getPropertyValue('--arm-ms')).toBe('3000ms');
    await vi.advanceTimersByTimeAsync(2999);
    flushSync();
    expect(confirm(root).disabled).toBe(true);
    click(confirm(root));
    expect(native.of('vault_delete')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    flushSync();
    expect(confirm(root).disabled).toBe(false);

    click(cancelButton(root));
    expect(dialog(root)).toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    click(action(root, 'delete'));
    await vi.advanceTimersByTimeAsync(2000);
    flushSync();
    expect(confirm(root).disabled).toBe(true);
    escape(root);
    expect(dialog(root)).toBeNull();
    click(action(root, 'delete'));
    await vi.advanceTimersByTimeAsync(3000);
    flushSync();
    expect(confirm(root).disabled).toBe(false);
  });

  it('while deleting nothing closes it; a failure keeps it open and armed with its message, and a retry goes through', async () => {
    await open();
    const root = await mount(component);
    click(action(root, 'delete'));
    await vi.advanceTimersByTimeAsync(3000);
    flushSync();
    native.hold('vault_delete');
    click(confirm(root));
    await settle();
    expect([text(confirm(root)), confirm(root).disabled, cancelButton(root).disabled]).toEqual(['Deleting…', true, true]);
    escape(root);
    dialog(root)!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    flushSync();
    expect(dialog(root)).not.toBeNull();

    native.open('vault_delete')[0].reject('delete: busy');
    await settle();
    expect(text(dialog(root)!.querySelector('[role="alert"]'))).toBe("Couldn't delete the vault. Please try again.");
    expect([text(confirm(root)), confirm(root).disabled, vaultStore.unlocked]).toEqual(['Delete vault', false, true]);

    native.release('vault_delete');
    click(confirm(root));
    await settle();
    expect(native.of('vault_delete')).toHaveLength(2);
    expect([vaultStore.unlocked, navStore.screen, navStore.stackDepth]).toEqual([false, 'login', 0]);
    expect(dialog(root)).toBeNull();
  });

  it('takes a copied secret off the clipboard when clearing is on', async () => {
    await open([], { clearClipboard: true });
    native.on('schedule_clipboard_clear', (args) => {
      if (args.afterSecs === 0 && board.text === args.value) board.text = '';
      return null;
    });
    const root = await mount(component);
    await copyToClipboard('secret-1');
    click(action(root, 'delete'));
    await vi.advanceTimersByTimeAsync(3000);
    flushSync();
    click(confirm(root));
    await settle();
    expect(board.text).toBe('');
    const order = native.order(['schedule_clipboard_clear', 'vault_delete']);
    expect(order.slice(-2)).toEqual(['schedule_clipboard_clear', 'vault_delete']);
    expect(navStore.screen).toBe('login');
  });
});
