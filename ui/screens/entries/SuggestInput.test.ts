import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { cleanup, press, render, type } from '../../testing/screen';
import SuggestInput from './SuggestInput.svelte';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const pool = ['ann', 'Ann ', 'bob', 'bob', 'bob', 'cy', 'dee', 'eve', 'fay', 'gus', '', '  '];

function setup(value = '') {
  const root = render(SuggestInput, { value, pool, icon: 'user', label: 'USERNAME' });
  const input = root.querySelector('input')!;
  const focus = () => {
    input.dispatchEvent(new FocusEvent('focus'));
    flushSync();
  };
  const blur = () => {
    input.dispatchEvent(new FocusEvent('blur'));
    flushSync();
  };
  const options = () => [...root.querySelectorAll('[role="option"]')].map((o) => o.textContent!.trim());
  const highlighted = () => root.querySelector('[role="option"][aria-selected="true"]')?.textContent?.trim() ?? null;
  return { root, input, focus, blur, options, highlighted };
}

describe('SuggestInput', () => {
  it('on focus lists the six most used values, case and blanks folded, ties alphabetically', () => {
    const f = setup();
    expect(f.options()).toEqual([]);
    f.focus();
    expect(f.options()).toEqual(['bob', 'ann', 'cy', 'dee', 'eve', 'fay']);
    expect(f.input.getAttribute('role')).toBe('combobox');
    expect(f.input.getAttribute('aria-expanded')).toBe('true');
    expect(f.input.getAttribute('aria-controls')).toMatch(/^suggest-[0-9a-z]{7}$/);
  });

  it('filters while typing and never offers the typed value itself', () => {
    const f = setup();
    f.focus();
    type(f.input, 'BOB');
    expect(f.options()).toEqual([]);
    expect(f.input.getAttribute('aria-expanded')).toBe('false');
    type(f.input, 'e');
    expect(f.options()).toEqual(['dee', 'eve']);
  });

  it('after Escape typing shows nothing until the field is focused again', () => {
    const f = setup();
    f.focus();
    press(f.input, 'Escape');
    expect(f.options()).toEqual([]);
    type(f.input, 'a');
    expect(f.options()).toEqual([]);
    f.blur();
    f.focus();
    expect(f.options()).toEqual(['ann', 'fay']);
  });

  it('arrows wrap around, Enter chooses the highlighted one and closes', () => {
    const f = setup();
    f.focus();
    press(f.input, 'ArrowUp');
    expect(f.highlighted()).toBe('fay');
    press(f.input, 'ArrowDown');
    expect(f.highlighted()).toBe('bob');
    press(f.input, 'ArrowDown');
    expect(f.highlighted()).toBe('ann');
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    f.input.dispatchEvent(enter);
    flushSync();
    expect(enter.defaultPrevented).toBe(true);
    expect(f.input.value).toBe('ann');
    expect(f.options()).toEqual([]);
  });

  it('Enter without a highlight does nothing to the value; a press on an item chooses it', () => {
    const f = setup('b');
    f.focus();
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    f.input.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(false);
    const item = f.root.querySelector('[role="option"]')!;
    const down = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    item.dispatchEvent(down);
    flushSync();
    expect(down.defaultPrevented).toBe(true);
    expect(f.input.value).toBe('bob');
    expect(f.options()).toEqual([]);
  });

  it('closes when the focus leaves', () => {
    const f = setup();
    f.focus();
    f.blur();
    expect(f.options()).toEqual([]);
  });

  it.each([
    // field top, bottom → where the list goes in a 650 px high window
    ['below a field with room under it', 100, 140, { top: '146px', bottom: '', maxHeight: '220px' }],
    ['above a field near the bottom', 560, 600, { top: '', bottom: '96px', maxHeight: '220px' }],
    ['below, shortened, when there is even less room above', 190, 450, { top: '456px', bottom: '', maxHeight: '186px' }],
    ['above a field in the lower half without room under it', 450, 490, { top: '', bottom: '206px', maxHeight: '220px' }],
  ])('opens %s', (_, top, bottom, want) => {
    vi.stubGlobal('innerHeight', 650);
    vi.stubGlobal('visualViewport', null);
    const f = setup();
    f.input.getBoundingClientRect = () => DOMRect.fromRect({ x: 20, y: top, width: 300, height: bottom - top });
    f.focus();
    const list = f.root.querySelector<HTMLElement>('[role="listbox"]')!;
    expect({ top: list.style.top, bottom: list.style.bottom, maxHeight: list.style.maxHeight }).toEqual(want);
    expect(list.style.left).toBe('20px');
  });
});
