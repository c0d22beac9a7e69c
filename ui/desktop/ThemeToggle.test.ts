import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeNative, flush } from '../testing/fake-native';
import { cleanup, click, render } from '../testing/screen';
import { THEME_KEY, themeStore } from '../stores/theme.svelte';
import { type ThemeChoice } from '../lib/model/theme';
import { vaultStore } from '../stores/vault.svelte';
import { newVaultPayload } from '../lib/model/vault';
import ThemeToggle from './ThemeToggle.svelte';

beforeEach(() => {
  new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  themeStore.systemDark = false;
  themeStore.setChoice('system');
  delete window.webkit;
});

const toggle = (root: HTMLElement) => root.querySelector<HTMLButtonElement>('button.theme-toggle')!;
const icon = (root: HTMLElement) => toggle(root).querySelector('svg')!.innerHTML;

describe('ThemeToggle', () => {
  it.each([
    // choice, system dark → stored after a press
    ['dark', false, 'light'],
    ['dark', true, 'light'],
    ['light', true, 'dark'],
    ['light', false, 'dark'],
    ['system', true, 'light'],
    ['system', false, 'dark'],
  ] as const)('%s with the system dark %s stores %s', (choice: ThemeChoice, systemDark, stored) => {
    themeStore.systemDark = systemDark;
    themeStore.setChoice(choice);
    const root = render(ThemeToggle);
    click(toggle(root));
    expect(themeStore.choice).toBe(stored);
    expect(localStorage.getItem(THEME_KEY)).toBe(stored);
    expect(themeStore.isDark).toBe(stored === 'dark');
  });

  it('shows the sun while dark and the moon while light, labelled both ways the same', () => {
    themeStore.setChoice('light');
    const root = render(ThemeToggle);
    const moon = icon(root);
    click(toggle(root));
    const sun = icon(root);
    expect(sun).not.toBe(moon);
    click(toggle(root));
    expect(icon(root)).toBe(moon);
    expect(toggle(root).getAttribute('aria-label')).toBe('Toggle light / dark mode');
    expect(toggle(root).title).toBe('Toggle light / dark mode');
  });

  it('while unlocked, the vault setting follows', async () => {
    const payload = newVaultPayload();
    payload.settings.checkBreaches = false;
    const native = new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
    native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
    native.fail('gdrive_manual_sync', 'error.gdrive.notConnected');
    await vaultStore.unlock('master');
    await flush();
    themeStore.systemDark = true;
    themeStore.setChoice('system');
    click(toggle(render(ThemeToggle)));
    expect(vaultStore.settings.theme).toBe('light');
  });
});
