import { afterEach, describe, expect, it, vi } from 'vitest';
import { shortcutLabel } from '../lib/platform/platform';
import { cleanup, click, render } from '../testing/screen';
import SearchTrigger from './SearchTrigger.svelte';

afterEach(cleanup);

describe('SearchTrigger', () => {
  it.each(['titlebar', 'sidebar'] as const)('%s: a button named by its placeholder that opens the palette', (variant) => {
    const onclick = vi.fn();
    const root = render(SearchTrigger, { variant, placeholder: 'Search Kelvo…', onclick });
    const button = root.querySelector<HTMLButtonElement>('button.search-trigger')!;
    expect(button.classList.contains(`is-${variant}`)).toBe(true);
    expect(button.classList.contains(variant === 'titlebar' ? 'is-sidebar' : 'is-titlebar')).toBe(false);
    // Named by what it shows: the placeholder, the key cap hidden from assistive technology.
    expect(button.getAttribute('aria-label')).toBeNull();
    expect(button.querySelector('.st-field')!.textContent).toBe('Search Kelvo…');
    expect(button.querySelector('.ds-kbd')!.getAttribute('aria-hidden')).toBe('true');
    expect(button.querySelector('.ds-kbd')!.textContent).toBe(shortcutLabel('K'));
    // Nothing inside takes the focus: one Tab stop.
    expect(button.querySelectorAll('input, button, [tabindex]')).toHaveLength(0);
    click(button);
    expect(onclick).toHaveBeenCalledTimes(1);
  });
});
