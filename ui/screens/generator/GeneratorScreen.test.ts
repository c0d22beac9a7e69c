import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('../../lib/platform/ipc', () => ({
  invoke: async () => null,
  listen: async () => async () => {},
}));

import { configureClipboard, resetClipboardForTests } from '../../lib/platform/clipboard';
import { strengthReady } from '../../lib/strength/strength';
import { defaultGeneratorOptions, generatorPrefs } from '../../stores/generatorPrefs.svelte';
import { navStore, type Screen } from '../../stores/nav.svelte';
import { FakeClipboard } from '../../testing/fake-clipboard';
import { cleanup, click, press, render } from '../../testing/screen';
import GeneratorScreen from './GeneratorScreen.svelte';

let board: FakeClipboard;

beforeAll(() => strengthReady());

beforeEach(() => {
  generatorPrefs.save({ ...defaultGeneratorOptions });
  localStorage.clear();
  board = new FakeClipboard();
  resetClipboardForTests();
  configureClipboard({ clipboard: () => board });
});

afterEach(() => {
  cleanup();
  resetClipboardForTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const pwdOf = (root: HTMLElement) => root.querySelector('[data-testid="gen-pwd"]')!.textContent!;
const byLabel = (root: HTMLElement, label: string) => root.querySelector<HTMLElement>(`[aria-label="${label}"]`);
// What a control shows: its text without the faces kept hidden.
const shownText = (el: Element) => {
  const copy = el.cloneNode(true) as Element;
  for (const hidden of copy.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
  return copy.textContent!.replace(/\s+/g, ' ').trim();
};
const buttonsNamed = (root: HTMLElement, text: string) => [...root.querySelectorAll('button')].filter((b) => shownText(b) === text);
const bottomCopy = (root: HTMLElement) => root.querySelector<HTMLElement>('.gen-copy-main')!;
const faceOf = (button: Element) => button.querySelector('.gen-face:not([aria-hidden="true"])');
const status = (root: HTMLElement) => root.querySelector('[role="status"]')!.textContent!.trim();
const CHECK_MARK = 'path[d="M5 12.5l4.5 4.5L19 7.5"]';

function openFrom(screen: Screen, pick: ((p: string) => void) | null) {
  navStore.go(screen, null, { replace: true });
  if (pick) navStore.openGenerator(pick);
  else navStore.go('gen');
  return render(GeneratorScreen);
}

async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
}

describe('GeneratorScreen openers', () => {
  it('from the entry editor: "Use" hands the password back and returns, no bottom copy', async () => {
    const pick = vi.fn();
    const root = openFrom('edit', pick);
    expect(buttonsNamed(root, 'Use')).toHaveLength(1);
    expect(buttonsNamed(root, 'Copy password')).toHaveLength(0);
    expect(byLabel(root, 'Copy password')).not.toBeNull();
    const shown = pwdOf(root);
    click(buttonsNamed(root, 'Use')[0]);
    expect(pick).toHaveBeenCalledWith(shown);
    await settle();
    expect(navStore.screen).toBe('edit');
  });

  it('from the tab bar: "Copy password" and no "Use"', () => {
    const root = openFrom('home', null);
    expect(buttonsNamed(root, 'Use')).toHaveLength(0);
    expect(buttonsNamed(root, 'Copy password')).toHaveLength(1);
  });

  it('a failed write says so in the button and aloud, never "Password copied"', async () => {
    board.failWrites = true;
    const root = openFrom('home', null);
    click(byLabel(root, 'Copy password'));
    await settle();
    expect(board.writes).toBe(1);
    expect(status(root)).toBe("Couldn't copy to the clipboard.");
    expect(shownText(bottomCopy(root))).toBe("Couldn't copy");
    expect(faceOf(bottomCopy(root))!.querySelector(CHECK_MARK)).toBeNull();
    expect(byLabel(root, 'Copy password')!.querySelector(CHECK_MARK)).toBeNull();
  });

  it.each<Screen>(['login', 'master'])('from %s: no copy at all, so a master password never reaches the clipboard', async (opener) => {
    const pick = vi.fn();
    const root = openFrom(opener, pick);
    expect(byLabel(root, 'Copy password')).toBeNull();
    expect(buttonsNamed(root, 'Copy password')).toHaveLength(0);
    expect(buttonsNamed(root, 'Use')).toHaveLength(1);
    expect(board.writes).toBe(0);
  });

  it.each<[Screen, boolean]>([
    ['login', true],
    ['master', false],
    ['edit', false],
  ])('from %s the navy look is %s', (opener, navy) => {
    const root = openFrom(opener, vi.fn());
    expect(root.querySelector('.gen-screen')!.classList.contains('gen-navy')).toBe(navy);
  });

  it('Back returns without handing anything back', async () => {
    const pick = vi.fn();
    const root = openFrom('edit', pick);
    click(buttonsNamed(root, 'Back')[0]);
    await settle();
    expect(pick).not.toHaveBeenCalled();
    expect(navStore.screen).toBe('edit');
  });
});

describe('GeneratorScreen copy confirmation', () => {
  // The bottom button from the tab bar, the icon button when the screen has a pick callback.
  it.each<[string, ((p: string) => void) | null]>([
    ['the bottom button', null],
    ['the icon button', () => {}],
  ])('%s: the controls show it, it is said politely, and no pill covers anything', async (_, pick) => {
    const shown = openFrom(pick ? 'edit' : 'home', pick);
    const control = pick ? byLabel(shown, 'Copy password')! : bottomCopy(shown);
    click(control);
    await settle();
    expect(board.text).toBe(pwdOf(shown));
    expect(status(shown)).toBe('Password copied');
    expect(shown.querySelector('[role="status"]')!.getAttribute('aria-live')).toBe('polite');
    expect(shown.querySelector('.inline-toast, .copy-toast')).toBeNull();
    expect(byLabel(shown, 'Copy password')!.querySelector(CHECK_MARK)).not.toBeNull();
    if (pick) {
      expect(shown.querySelector('.gen-copy-main')).toBeNull();
    } else {
      expect(shownText(bottomCopy(shown))).toBe('Password copied');
      expect(faceOf(bottomCopy(shown))!.querySelector(CHECK_MARK)).not.toBeNull();
    }
  });

  it('the bottom button holds every face in both states, so its box stays; only the shown one changes', async () => {
    const root = openFrom('home', null);
    const button = bottomCopy(root);
    const faces = () => [...button.querySelectorAll('.gen-face')].map((f) => f.textContent!.trim());
    const before = faces();
    expect(before).toEqual(['Copy password', 'Password copied', "Couldn't copy"]);
    expect(shownText(button)).toBe('Copy password');
    click(button);
    await settle();
    expect(bottomCopy(root)).toBe(button);
    expect(faces()).toEqual(before);
    expect(button.querySelectorAll('.gen-face:not([aria-hidden="true"])')).toHaveLength(1);
    expect(shownText(button)).toBe('Password copied');
  });

  it('goes after 1.4 s on the toast clock, and a second copy starts the time again', async () => {
    vi.useFakeTimers();
    const root = openFrom('home', null);
    const button = bottomCopy(root);
    const at = async (ms: number) => {
      await vi.advanceTimersByTimeAsync(ms);
      flushSync();
      return [shownText(button), status(root)];
    };
    click(button);
    expect(await at(1000)).toEqual(['Password copied', 'Password copied']);
    click(button);
    expect(await at(1399)).toEqual(['Password copied', 'Password copied']);
    expect(await at(1)).toEqual(['Copy password', '']);
    expect(byLabel(root, 'Copy password')!.querySelector(CHECK_MARK)).toBeNull();
    expect(board.writes).toBe(2);
  });
});

describe('GeneratorScreen content', () => {
  it('passphrase mode swaps the sliders and rows', () => {
    const root = openFrom('home', null);
    expect(byLabel(root, 'LENGTH')).not.toBeNull();
    expect(byLabel(root, 'Special characters')).not.toBeNull();
    expect(byLabel(root, 'Separator')).toBeNull();
    click(byLabel(root, 'Pronounceable'));
    const words = byLabel(root, 'WORDS') as HTMLInputElement;
    expect([words.min, words.max]).toEqual(['2', '10']);
    expect(byLabel(root, 'LENGTH')).toBeNull();
    expect(byLabel(root, 'Special characters')).toBeNull();
    expect(root.querySelector('[role="group"][aria-label="Separator"]')!.querySelectorAll('button')).toHaveLength(5);
    expect(root.querySelectorAll('[role="radiogroup"] [role="radio"]')).toHaveLength(7);
    expect(pwdOf(root).split('-')).toHaveLength(4);
  });

  it('switch rows toggle on click, Enter and Space and report their state', () => {
    const root = openFrom('home', null);
    const upper = byLabel(root, 'Uppercase')!;
    expect(upper.getAttribute('role')).toBe('switch');
    expect(upper.getAttribute('aria-checked')).toBe('true');
    press(upper, 'Enter');
    expect(upper.getAttribute('aria-checked')).toBe('false');
    const space = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
    upper.dispatchEvent(space);
    flushSync();
    expect(space.defaultPrevented).toBe(true);
    expect(upper.getAttribute('aria-checked')).toBe('true');
    click(byLabel(root, 'Numbers'));
    click(byLabel(root, 'Special characters'));
    click(upper);
    expect(pwdOf(root)).toMatch(/^[a-z]+$/);
  });

  it('moving the slider draws at once; the count is the option, shown with its unit', () => {
    const root = openFrom('home', null);
    const slider = byLabel(root, 'LENGTH') as HTMLInputElement;
    slider.value = '9';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(pwdOf(root)).toHaveLength(9);
    expect(root.textContent).toMatch(/· 9 CHARS/);
  });

  it('a flag draws words of that language and is kept for the next visit', () => {
    let root = openFrom('home', null);
    click(byLabel(root, 'Pronounceable'));
    click(byLabel(root, 'Numbers'));
    click(byLabel(root, 'Uppercase'));
    const flag = byLabel(root, 'Deutsch')!;
    click(flag);
    expect(flag.getAttribute('aria-checked')).toBe('true');
    expect(JSON.parse(localStorage.getItem('kelvo.generator')!).langOverride).toBe('de');
    cleanup();
    root = openFrom('home', null);
    expect(byLabel(root, 'Deutsch')!.getAttribute('aria-checked')).toBe('true');
  });

  it('each character gets the class of its kind', () => {
    const root = openFrom('home', null);
    for (const span of root.querySelectorAll('[data-testid="gen-pwd"] span')) {
      const ch = span.textContent!;
      const want = /[0-9]/.test(ch) ? 'num' : /[a-zA-Z]/.test(ch) ? '' : 'sym';
      expect(span.className.replace(/\s*svelte-\S+/g, '').trim()).toBe(want);
    }
  });
});
