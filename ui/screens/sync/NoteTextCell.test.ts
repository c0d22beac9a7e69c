import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, click, render } from '../../testing/screen';
import NoteTextCell from './NoteTextCell.svelte';

afterEach(cleanup);

const toggleOf = (root: HTMLElement) => root.querySelector<HTMLButtonElement>('[data-action="note-text-toggle"]');

describe('NoteTextCell', () => {
  it.each<[string, string, boolean]>([
    ['140 characters on one line', 'a'.repeat(140), false],
    ['141 characters on one line', 'a'.repeat(141), true],
    ['two line feeds', 'one\ntwo\nthree', false],
    ['three line feeds', 'one\ntwo\nthree\nfour', true],
    ['140 characters with two line feeds', `${'a'.repeat(69)}\n${'b'.repeat(69)}\n`, false],
  ])('%s: starts collapsed with Show more → %s', (_, text, long) => {
    const root = render(NoteTextCell, { text });
    const body = root.querySelector('[data-testid="note-text"]')!;
    // Line breaks are kept as they are.
    expect(body.textContent).toBe(text);
    expect(body.classList.contains('collapsed')).toBe(long);
    expect(toggleOf(root) !== null).toBe(long);
  });

  it('Show more opens it, Show less folds it again', () => {
    const root = render(NoteTextCell, { text: 'a\nb\nc\nd' });
    const toggle = toggleOf(root)!;
    const body = root.querySelector('[data-testid="note-text"]')!;
    expect(toggle.textContent!.trim()).toBe('Show more');
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    expect(toggle.getAttribute('aria-controls')).toBe(body.id);
    click(toggle);
    expect(toggle.textContent!.trim()).toBe('Show less');
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(body.classList.contains('collapsed')).toBe(false);
    click(toggle);
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    expect(body.classList.contains('collapsed')).toBe(true);
  });

  it('an empty text shows the muted empty mark', () => {
    const root = render(NoteTextCell, { text: '' });
    expect(root.querySelector('.ntc-empty')!.textContent).toBe('—');
    expect(root.querySelector('[data-testid="note-text"]')).toBeNull();
  });
});
