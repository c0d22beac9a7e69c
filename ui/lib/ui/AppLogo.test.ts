import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import AppLogo from './AppLogo.svelte';

let app: ReturnType<typeof mount> | undefined;

function render(props: { size?: number; radius?: number; alt?: string } = {}): HTMLImageElement {
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(AppLogo, { target, props });
  flushSync();
  return target.querySelector('img')!;
}

afterEach(() => {
  if (app) unmount(app);
  app = undefined;
  document.body.replaceChildren();
});

describe('AppLogo', () => {
  it('shows the logo at 36 px with 10 px corners, not draggable, named Kelvo', () => {
    const img = render();
    expect(img.getAttribute('src')).toMatch(/kelvo-logo.*\.png$/);
    expect([img.alt, img.getAttribute('width'), img.getAttribute('draggable')]).toEqual(['Kelvo', '36', 'false']);
    expect([img.style.width, img.style.height, img.style.borderRadius]).toEqual(['36px', '36px', '10px']);
  });

  it('takes its size, radius and alternative text from the properties', () => {
    const img = render({ size: 88, radius: 22, alt: '' });
    expect([img.alt, img.style.width, img.style.borderRadius]).toEqual(['', '88px', '22px']);
  });

  // Shown at most 124 px wide (the large splash): a bigger picture costs its
  // decoded pixels and their texture in the web process and looks no sharper.
  it('ships the logo at no more than twice its largest size', () => {
    const png = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../assets/kelvo-logo.png'));
    const [width, height] = [png.readUInt32BE(16), png.readUInt32BE(20)];
    expect(width).toBe(height);
    expect(width).toBeGreaterThanOrEqual(2 * 124);
    expect(width).toBeLessThanOrEqual(256);
  });
});
