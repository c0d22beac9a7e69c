import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import Icon from './Icon.svelte';
import { iconNames } from './icons';

let mounted: ReturnType<typeof mount>[] = [];

function render(props: { name: string; size?: number; color?: string; fill?: string }): HTMLElement {
  const target = document.body.appendChild(document.createElement('span'));
  mounted.push(mount(Icon, { target, props }));
  flushSync();
  return target;
}

afterEach(() => {
  for (const m of mounted) unmount(m);
  mounted = [];
  document.body.replaceChildren();
});

describe('Icon', () => {
  it('has 35 icons, each drawing something in a 24 box at the default 18 px', () => {
    expect(iconNames).toHaveLength(35);
    for (const name of iconNames) {
      const svg = render({ name }).querySelector('svg');
      expect(svg, name).not.toBeNull();
      expect(svg!.getAttribute('viewBox')).toBe('0 0 24 24');
      expect([svg!.getAttribute('width'), svg!.getAttribute('height')]).toEqual(['18', '18']);
      expect(svg!.children.length, name).toBeGreaterThan(0);
    }
  });

  it('renders nothing for an unknown name', () => {
    expect(render({ name: 'unknown' }).innerHTML.replace(/<!---->/g, '')).toBe('');
  });

  it('strokes in the given colour; only the star takes the fill', () => {
    const star = render({ name: 'star', size: 20, color: 'red', fill: 'gold' }).querySelector('svg')!;
    expect(star.getAttribute('stroke')).toBe('red');
    expect(star.getAttribute('width')).toBe('20');
    expect(star.querySelector('path')!.getAttribute('fill')).toBe('gold');

    const lock = render({ name: 'lock', fill: 'gold' }).querySelector('svg')!;
    expect(lock.getAttribute('stroke')).toBe('currentColor');
    expect(lock.innerHTML).not.toContain('gold');
  });

  it('fills the question mark dot with the icon colour; the plus has round ends only', () => {
    const q = render({ name: 'question', color: 'blue' }).querySelector('svg')!;
    expect(q.querySelector('circle[fill="blue"]')).not.toBeNull();
    const plus = render({ name: 'plus' }).querySelector('svg')!;
    expect([plus.getAttribute('stroke-linecap'), plus.getAttribute('stroke-linejoin')]).toEqual(['round', null]);
    expect(plus.getAttribute('stroke-width')).toBe('2');
  });

  it('keeps the Google mark in its own four colours', () => {
    const g = render({ name: 'google', color: 'red' }).querySelector('svg')!;
    const fills = [...g.querySelectorAll('path')].map((p) => p.getAttribute('fill'));
    expect(fills).toEqual(['#4285F4', '#34A853', '#FBBC05', '#EA4335']);
    expect(g.getAttribute('stroke')).toBeNull();
  });
});
