import { flushSync, type Component, type ComponentProps } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { faviconStore } from '../../stores/favicons.svelte';
import { FakeNative } from '../../testing/fake-native';
import { cleanup, render } from '../../testing/screen';
import EntryAvatar from './EntryAvatar.svelte';

type Props = ComponentProps<typeof EntryAvatar>;

beforeEach(() => {
  // The store mirrors every icon it learns to the native cache; answer those quietly.
  new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
});

afterEach(() => {
  cleanup();
  faviconStore.reset();
  delete window.webkit;
});

function box(props: Props): HTMLElement {
  const avatar = EntryAvatar as unknown as Component<Record<string, unknown>>;
  return render(avatar, { ...props }).querySelector('.favicon') as HTMLElement;
}

describe('EntryAvatar', () => {
  it.each<[string, Props, string, string[]]>([
    ['a login: the first letter in upper case', { color: 'fc-azure', name: 'github' }, 'G', []],
    ['an empty name', { color: 'fc-azure', name: '' }, '?', []],
    ['a name beginning outside the basic plane', { color: 'fc-azure', name: '𝒳yz' }, '𝒳', []],
    ['a url without a cached icon', { url: 'https://none.example', color: 'fc-teal', name: 'none' }, 'N', []],
    ['a card without a brand', { color: 'fc-coral', name: 'Card', badge: 'card' }, 'svg', ['has-badge']],
    ['a card of unknown brand', { color: 'fc-coral', name: 'Card', badge: 'card', cardBrand: 'unknown' }, 'svg', ['has-badge']],
    ['an env set', { color: 'fc-slate', name: 'Env', badge: 'env' }, 'svg', ['has-badge']],
    ['a brand without the card badge', { color: 'fc-slate', name: 'Env', badge: 'env', cardBrand: 'visa' }, 'svg', ['has-badge']],
    ['a visa card', { color: 'fc-coral', name: 'Card', badge: 'card', cardBrand: 'visa' }, 'Visa', ['has-badge', 'has-brand']],
  ])('%s', (_, props, content, classes) => {
    const el = box({ extra: 'sm-favicon', ...props });
    expect([...el.classList].filter((c) => !c.startsWith('svelte-')).sort()).toEqual(
      ['favicon', String(props.color), 'sm-favicon', ...classes].sort(),
    );
    if (content === 'svg') {
      expect(el.querySelector('svg[aria-hidden="true"]')).not.toBeNull();
      expect(el.textContent!.trim()).toBe('');
    } else if (content === 'Visa') {
      const logo = el.querySelector('svg[role="img"]')!;
      expect(logo.getAttribute('aria-label')).toBe('Visa');
      expect(logo.getAttribute('width')).toBe('48');
    } else {
      expect(el.textContent!.trim()).toBe(content);
    }
  });

  it('shows the badge icon of its kind', () => {
    const card = box({ color: 'fc-coral', name: 'C', badge: 'card' }).innerHTML;
    cleanup();
    const env = box({ color: 'fc-coral', name: 'C', badge: 'env' }).innerHTML;
    expect(card).not.toBe(env);
    expect(card).toContain('rect');
    expect(env).toContain('M8 7l-5 5 5 5');
  });

  it('follows the icon store: an icon cached after drawing shows at once, and goes with a reset', () => {
    const el = box({ url: 'https://mail.example.com/login', color: 'fc-azure', name: 'Mail', badge: 'card', cardBrand: 'visa' });
    expect(el.querySelector('img')).toBeNull();
    expect(el.classList.contains('has-brand')).toBe(true);

    faviconStore.set('mail.example.com', 'data:image/png;base64,AAAA');
    flushSync();
    const img = el.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('data:image/png;base64,AAAA');
    expect(img.getAttribute('alt')).toBe('');
    expect(el.classList.contains('has-logo')).toBe(true);
    // The icon wins over the brand logo.
    expect(el.classList.contains('has-brand')).toBe(false);
    expect(el.querySelector('svg')).toBeNull();

    faviconStore.set('mail.example.com', 'data:image/png;base64,BBBB');
    flushSync();
    expect(el.querySelector('img')!.getAttribute('src')).toBe('data:image/png;base64,BBBB');

    faviconStore.reset();
    flushSync();
    expect(el.querySelector('img')).toBeNull();
    expect(el.querySelector('svg[aria-label="Visa"]')).not.toBeNull();
  });

  it('shows an icon already cached, for the url as typed without a scheme', () => {
    faviconStore.set('example.org', 'data:x');
    const el = box({ url: 'example.org/a', color: 'fc-azure', name: 'x' });
    expect(el.querySelector('img')!.getAttribute('src')).toBe('data:x');
    expect(el.textContent!.trim()).toBe('');
  });
});
