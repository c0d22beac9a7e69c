import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '../../testing/screen';
import Toast from './Toast.svelte';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const box = (left: number, top: number, width: number, height: number) =>
  ({ left, top, right: left + width, bottom: top + height, width, height }) as DOMRect;

// The pill in its own place: 200 × 40, its bottom 60 px above the window's (768 px high) bottom edge.
const PILL = box(300, 668, 200, 40);

function showWith(control: DOMRect) {
  const button = document.body.appendChild(document.createElement('button'));
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    return this === button ? control : this.classList.contains('copy-toast-slot') ? PILL : box(0, 0, 0, 0);
  });
  const root = render(Toast, { line: { text: 'Master password updated', failed: false }, tone: 'ink' as const, clear: button });
  return root.querySelector('.copy-toast-slot') as HTMLElement;
}

describe('Toast beside a control', () => {
  it.each([
    ['rises above a control it would cover', box(22, 650, 756, 52), `${768 - 650 + 8}px`],
    ['rises above a control that only its edge would cover', box(450, 700, 200, 40), `${768 - 700 + 8}px`],
    ['keeps its place beside a control above it', box(22, 500, 756, 52), ''],
    ['keeps its place beside a control to its side', box(520, 668, 100, 40), ''],
  ])('%s', (_, control, bottom) => {
    expect(showWith(control).style.bottom).toBe(bottom);
  });
});
