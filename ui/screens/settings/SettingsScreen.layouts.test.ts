// What differs between the settings layouts: the update rows in both, the full
// screen's back button and tab bar, the pane's breadcrumb and lock shortcut.
import { describe, expect, it } from 'vitest';
import { action, mount, open, row, settle, sub, text, updates, useSettingsHarness } from '../../testing/settingsHarness';
import SettingsPane from '../../desktop/SettingsPane.svelte';
import { navStore } from '../../stores/nav.svelte';
import type { AppUpdate } from '../../stores/update.svelte';
import SettingsScreen from './SettingsScreen.svelte';
import { cleanup, click } from '../../testing/screen';

useSettingsHarness();

describe('settings layouts', () => {
  it('the update rows follow the check, in both layouts', async () => {
    await open();
    let root = await mount(SettingsScreen);
    let answer: (u: AppUpdate | null) => void = () => {};
    let fail: (e: unknown) => void = () => {};
    updates.check = () => new Promise((res, rej) => ((answer = res), (fail = rej)));
    click(row(root, 'update'));
    expect([sub(root, 'update'), (row(root, 'update') as HTMLButtonElement).disabled]).toEqual(['Checking…', true]);
    fail(new Error('offline'));
    await settle();
    expect([sub(root, 'update'), (row(root, 'update') as HTMLButtonElement).disabled]).toEqual(["Couldn't check for updates", false]);
    click(row(root, 'update'));
    answer(null);
    await settle();
    expect(sub(root, 'update')).toBe("You're on the latest version");
    click(row(root, 'update'));
    answer({ latestVersion: '0.2.0', storeUrl: 'https://example.test/get' });
    await settle();
    expect(text(row(root, 'update'))).toBe('Update available (0.2.0) Open the upgrade instructions');
    const opened: string[] = [];
    updates.open = async (url) => {
      opened.push(url);
      throw new Error('no browser');
    };
    click(row(root, 'update'));
    await settle();
    expect(opened).toEqual(['https://example.test/get']);
    expect(sub(root, 'update')).toBe("Couldn't open the page. Please update Kelvo manually.");
    // The pane reads the same store.
    cleanup();
    root = await mount(SettingsPane);
    expect(text(row(root, 'update'))).toBe("Update available (0.2.0) Couldn't open the page. Please update Kelvo manually.");
    updates.open = async (url) => void opened.push(url);
    click(row(root, 'update'));
    await settle();
    expect([opened.length, sub(root, 'update')]).toEqual([2, 'Open the upgrade instructions']);
  });

  it('full screen: a back button to the vault, the tab bar on settings, labelled lock and delete', async () => {
    await open();
    const root = await mount(SettingsScreen);
    expect(text(root.querySelector('.nav-back'))).toBe('Vault');
    expect(text(root.querySelector('.tab.on'))).toBe('SETTINGS');
    expect([action(root, 'lock').getAttribute('aria-label'), action(root, 'delete').getAttribute('aria-label')]).toEqual([
      'Lock vault',
      'Delete vault',
    ]);
    click(root.querySelector('.nav-back'));
    await settle();
    expect(navStore.screen).toBe('home');
  });

  it('pane: the breadcrumb inside the detail column, and the lock shortcut', async () => {
    await open();
    const root = await mount(SettingsPane);
    const col = root.querySelector('.ds-detail-col')!;
    expect(text(col.querySelector('.ds-detail-bar .ds-breadcrumb'))).toBe('Kelvo / Settings');
    expect(col.getAttribute('aria-labelledby')).toBe(col.querySelector('h1')!.id);
    expect(root.querySelector('.tab-wrap')).toBeNull();
    expect(text(action(root, 'lock'))).toBe('Lock vault Ctrl+Shift+L');
  });
});
