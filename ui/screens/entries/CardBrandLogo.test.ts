import { mount, unmount, flushSync } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '../../testing/screen';
import CardBrandLogo from './CardBrandLogo.svelte';

afterEach(cleanup);

describe('CardBrandLogo', () => {
  it.each([
    ['visa', 'Visa', '0 0 64 22', 64, 22],
    ['mastercard', 'Mastercard', '0 0 36 24', 36, 24],
    ['amex', 'American Express', '0 0 64 22', 64, 22],
    ['discover', 'Discover', '0 0 70 22', 70, 22],
    ['diners', 'Diners Club', '0 0 64 22', 64, 22],
    ['jcb', 'JCB', '0 0 48 22', 48, 22],
    ['unionpay', 'UnionPay', '0 0 256 160', 256, 160],
  ])('%s: labelled %j, width the size and height by its view box', (brand, label, viewBox, w, h) => {
    for (const size of [undefined, 48]) {
      const svg = render(CardBrandLogo, size === undefined ? { brand } : { brand, size }).querySelector('svg')!;
      expect(svg.getAttribute('role')).toBe('img');
      expect(svg.getAttribute('aria-label')).toBe(label);
      expect(svg.getAttribute('viewBox')).toBe(viewBox);
      const width = size ?? 40;
      expect(Number(svg.getAttribute('width'))).toBe(width);
      expect(Number(svg.getAttribute('height'))).toBeCloseTo((width * h) / w, 6);
      cleanup();
    }
  });

  it.each(['unknown', '', 'VISA', 'toString', '__proto__'])('draws nothing for %j', (brand) => {
    expect(render(CardBrandLogo, { brand }).querySelector('svg')).toBeNull();
  });

  it('gives each discover logo on a page its own gradient', () => {
    const target = document.body.appendChild(document.createElement('div'));
    const a = mount(CardBrandLogo, { target, props: { brand: 'discover' } });
    const b = mount(CardBrandLogo, { target, props: { brand: 'discover' } });
    flushSync();
    const ids = [...target.querySelectorAll('radialGradient')].map((g) => g.id);
    expect(ids).toHaveLength(2);
    expect(new Set(ids).size).toBe(2);
    for (const id of ids) expect(target.querySelector(`circle[fill="url(#${id})"]`)).not.toBeNull();
    unmount(a);
    unmount(b);
  });

  // A list avatar draws the logo 28 px wide (40 px box, 6 px inset).
  it.each(['visa', 'amex', 'discover', 'diners', 'jcb', 'unionpay'])('%s: its lettering stays legible at list size', (brand) => {
    const svg = render(CardBrandLogo, { brand }).querySelector('svg')!;
    const boxWidth = Number(svg.getAttribute('viewBox')!.split(' ')[2]);
    const sizes = [...svg.querySelectorAll('text')].map((t) => (Number(t.getAttribute('font-size')) * 28) / boxWidth);
    expect(sizes.length).toBeGreaterThan(0);
    expect(Math.min(...sizes)).toBeGreaterThanOrEqual(5.5);
  });
});
