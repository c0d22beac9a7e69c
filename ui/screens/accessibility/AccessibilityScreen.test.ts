import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../stores/nav.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/nav.svelte')>();
  return { ...real, navStore: new real.NavStore(null) };
});

import { ACCESSIBILITY_KEY, accessibilityStore } from '../../stores/accessibility.svelte';
import { navStore } from '../../stores/nav.svelte';
import { cleanup, click, render } from '../../testing/screen';
import AccessibilityScreen from './AccessibilityScreen.svelte';

const html = document.documentElement;
const q = <T extends HTMLElement>(root: ParentNode, sel: string) => root.querySelector<T>(sel)!;

function key(el: Element, k: string): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  el.dispatchEvent(e);
  return e;
}

beforeEach(() => {
  accessibilityStore.reset();
  localStorage.removeItem(ACCESSIBILITY_KEY);
  navStore.go('home', null, { replace: true });
  navStore.go('settings');
  navStore.go('accessibility');
});

afterEach(() => {
  cleanup();
  accessibilityStore.reset();
});

describe('accessibility screen', () => {
  it('steps the text size between 90 % and 120 %, applied to the page and stored', () => {
    const root = render(AccessibilityScreen);
    const value = q(root, '[data-text-scale]');
    const up = q<HTMLButtonElement>(root, '[data-text-increase]');
    const down = q<HTMLButtonElement>(root, '[data-text-decrease]');
    expect([value.textContent, value.getAttribute('aria-live')]).toEqual(['100%', 'polite']);
    expect([up.getAttribute('aria-label'), down.getAttribute('aria-label')]).toEqual(['Increase text size', 'Decrease text size']);

    const seen: string[] = [];
    for (let i = 0; i < 5; i++) {
      click(up);
      seen.push(value.textContent!);
    }
    expect(seen).toEqual(['105%', '110%', '115%', '120%', '120%']);
    expect(up.disabled).toBe(true);
    expect(html.style.getPropertyValue('--text-scale')).toBe('1.2');
    expect(JSON.parse(localStorage.getItem(ACCESSIBILITY_KEY)!)).toEqual({ textScale: 1.2, reduceMotion: false });

    for (let i = 0; i < 6; i++) click(down);
    expect([value.textContent, down.disabled, up.disabled]).toEqual(['90%', true, false]);
    expect(html.style.getPropertyValue('--text-scale')).toBe('0.9');
  });

  it('the reduced-motion switch answers click, Enter and Space, with their default actions suppressed', () => {
    const root = render(AccessibilityScreen);
    const toggle = q(root, '[role="switch"]');
    expect([toggle.getAttribute('aria-label'), toggle.getAttribute('aria-checked')]).toEqual(['Reduce motion', 'false']);
    click(toggle);
    expect([toggle.getAttribute('aria-checked'), toggle.classList.contains('on'), html.hasAttribute('data-reduce-motion')]).toEqual([
      'true',
      true,
      true,
    ]);
    const enter = key(toggle, 'Enter');
    expect([enter.defaultPrevented, accessibilityStore.reduceMotion]).toEqual([true, false]);
    const space = key(toggle, ' ');
    expect([space.defaultPrevented, accessibilityStore.reduceMotion]).toEqual([true, true]);
    expect(key(toggle, 'a').defaultPrevented).toBe(false);
    expect(accessibilityStore.reduceMotion).toBe(true);
  });

  it('reset is disabled at the defaults and otherwise restores them', () => {
    const root = render(AccessibilityScreen);
    const reset = q<HTMLButtonElement>(root, '[data-a11y-reset]');
    expect(reset.disabled).toBe(true);
    click(q(root, '[data-text-increase]'));
    click(q(root, '[role="switch"]'));
    expect(reset.disabled).toBe(false);
    click(reset);
    expect([accessibilityStore.textScale, accessibilityStore.reduceMotion, reset.disabled]).toEqual([1, false, true]);
    expect(q(root, '[data-text-scale]').textContent).toBe('100%');
    expect(html.hasAttribute('data-reduce-motion')).toBe(false);
  });

  it('goes back to the settings, with the tab bar on settings', async () => {
    const root = render(AccessibilityScreen);
    expect(q(root, '.tab.on').textContent).toContain('SETTINGS');
    click(q(root, '.nav-back'));
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(navStore.screen).toBe('settings');
  });
});
