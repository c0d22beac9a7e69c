import { flushSync, tick, type Component } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import ClipboardWarningDialog from './ClipboardWarningDialog.svelte';
import DeleteVaultDialog from './DeleteVaultDialog.svelte';
import ThemePicker from './ThemePicker.svelte';
import { button, cleanup, click, render } from '../../testing/screen';
import { themeStore } from '../../stores/theme.svelte';

const noop = () => {};

// Each case mounts its dialog from a focused opener and says which button closes it.
const cases: [string, () => HTMLElement, string][] = [
  ['delete vault, Cancel', () => mountFromOpener(DeleteVaultDialog, { onCancel: noop, onConfirm: () => Promise.resolve() }), 'Cancel'],
  ['clipboard warning, Cancel', () => mountFromOpener(ClipboardWarningDialog, { onCancel: noop, onConfirm: noop }), 'Cancel'],
  ['clipboard warning, Enable anyway', () => mountFromOpener(ClipboardWarningDialog, { onCancel: noop, onConfirm: noop }), 'Enable anyway'],
  ['theme, Cancel', () => openThemePicker(), 'Cancel'],
  ['theme, a choice', () => openThemePicker(), 'Dark Dark background, light text'],
];

function mountFromOpener<P extends Record<string, unknown>>(c: Component<P>, props: P): HTMLElement {
  const opener = document.body.appendChild(document.createElement('button'));
  opener.focus();
  render(c, props);
  return opener;
}

function openThemePicker(): HTMLElement {
  const root = render(ThemePicker, {});
  const opener = root.querySelector<HTMLElement>('[data-settings-row="theme"]')!;
  opener.focus();
  click(opener);
  return opener;
}

afterEach(() => {
  cleanup();
  themeStore.setChoice('system');
});

describe('a dialog closed hands the focus back to its opener', () => {
  it.each(cases)('%s', async (_name, open, closer) => {
    const opener = open();
    const dialog = document.querySelector('dialog')!;
    const close = button(dialog, closer);
    close.focus();
    expect(document.activeElement).toBe(close);
    click(close);
    await tick();
    flushSync();
    expect(document.activeElement).toBe(opener);
  });
});
