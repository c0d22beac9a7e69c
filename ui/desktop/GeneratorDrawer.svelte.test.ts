import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('../lib/platform/ipc', () => ({
  invoke: async () => null,
  listen: async () => async () => {},
}));

import { configureClipboard, resetClipboardForTests } from '../lib/platform/clipboard';
import { strengthReady, useStrengthLoader, type Estimator } from '../lib/strength/strength';
import { defaultGeneratorOptions, generatorPrefs } from '../stores/generatorPrefs.svelte';
import { FakeClipboard } from '../testing/fake-clipboard';
import GeneratorDrawer from './GeneratorDrawer.svelte';

let board: FakeClipboard;

let app: ReturnType<typeof mount> | null = null;
const props = $state({ open: true });
const onClose = vi.fn();
const onCopy = vi.fn();

beforeAll(() => strengthReady());

beforeEach(() => {
  generatorPrefs.save({ ...defaultGeneratorOptions });
  board = new FakeClipboard();
  resetClipboardForTests();
  configureClipboard({ clipboard: () => board });
  onClose.mockReset();
  onCopy.mockReset();
  props.open = true;
  const target = document.body.appendChild(document.createElement('div'));
  const outside = document.body.appendChild(document.createElement('div'));
  outside.id = 'outside';
  outside.innerHTML = '<button data-gen-toggle id="toggle"><span id="toggle-inner">G</span></button>';
  app = mount(GeneratorDrawer, {
    target,
    props: {
      get open() {
        return props.open;
      },
      onClose,
      onCopy,
    },
  });
  flushSync();
});

afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.replaceChildren();
  resetClipboardForTests();
});

const drawer = () => document.querySelector<HTMLElement>('.ds-gen-drawer')!;
const pwd = () => document.querySelector('[data-testid="gen-pwd"]')!.textContent!;
const mousedown = (el: Element) => el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

describe('GeneratorDrawer', () => {
  it.each([
    { where: 'outside the drawer', target: () => document.getElementById('outside')!, closes: true },
    { where: 'on the frame generator button', target: () => document.getElementById('toggle')!, closes: false },
    { where: 'inside that button', target: () => document.getElementById('toggle-inner')!, closes: false },
    { where: 'inside the drawer', target: () => drawer().querySelector('.ds-gen-title')!, closes: false },
  ])('a press $where closes it: $closes', ({ target, closes }) => {
    mousedown(target());
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it('Escape closes it with its default action suppressed', () => {
    const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(event.defaultPrevented).toBe(true);
  });

  it('the close button closes it', () => {
    (drawer().querySelector('[aria-label="Close generator"]') as HTMLElement).click();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closed: slid out, inert, deaf to presses and Escape; reopened: the same password', () => {
    const shown = pwd();
    props.open = false;
    flushSync();
    expect(drawer().classList.contains('closed')).toBe(true);
    expect(drawer().inert).toBe(true);
    mousedown(document.getElementById('outside')!);
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    props.open = true;
    flushSync();
    expect(drawer().inert).toBe(false);
    expect(pwd()).toBe(shown);
  });

  it('always offers both copy controls; onCopy gets what happened', async () => {
    const copies = [...drawer().querySelectorAll('button')].filter(
      (b) => b.getAttribute('aria-label') === 'Copy password' || b.textContent!.trim() === 'Copy password',
    );
    expect(copies).toHaveLength(2);
    copies[1].click();
    await settle();
    expect(board.text).toBe(pwd());
    expect(onCopy).toHaveBeenLastCalledWith('Password copied');
    board.failWrites = true;
    copies[0].click();
    await settle();
    expect(onCopy).toHaveBeenLastCalledWith("Couldn't copy to the clipboard.");
  });

  it('says it is checking, with no score or bits, until the estimator is in place', async () => {
    let build!: (e: Estimator) => void;
    const restore = useStrengthLoader({ build: () => new Promise<Estimator>((resolve) => (build = resolve)) });
    try {
      flushSync();
      const head = () => drawer().querySelector('.gen-display')!.textContent!.replace(/\s+/g, ' ');
      expect(drawer().querySelector('[data-strength-pending]')?.textContent).toBe('CHECKING STRENGTH…');
      expect(head()).not.toMatch(/AVOID|WEAK|BITS/);
      // One brute-force stretch of the 20 generated characters: far more than 100 bits.
      build({ check: (password) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] }) });
      await strengthReady();
      flushSync();
      expect(drawer().querySelector('[data-strength-pending]')).toBeNull();
      expect(head()).toMatch(/EXCELLENT.*~1\d\d BITS/);
    } finally {
      restore();
      await strengthReady();
    }
  });
});
