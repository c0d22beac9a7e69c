import { describe, expect, it } from 'vitest';
import { entryAvatarProps } from './avatarProps';
import { makeEntry } from '../../testing/entryFixtures';

describe('entryAvatarProps', () => {
  it.each([
    // the site icon only for logins, a badge and the brand only where they mean something
    [
      { type: undefined, url: 'a.example', cardBrand: 'visa' },
      { url: 'a.example', badge: null, cardBrand: null },
    ],
    [
      { type: 'card' as const, url: 'a.example', cardBrand: 'visa' },
      { url: '', badge: 'card', cardBrand: 'visa' },
    ],
    [
      { type: 'card' as const, url: '', cardBrand: undefined },
      { url: '', badge: 'card', cardBrand: null },
    ],
    [
      { type: 'env' as const, url: 'a.example', cardBrand: 'visa' },
      { url: '', badge: 'env', cardBrand: null },
    ],
  ])('%j gives %j', (over, shown) => {
    const e = makeEntry({ name: 'Ann', color: 'c-3', ...over });
    expect(entryAvatarProps(e)).toEqual({ name: 'Ann', color: 'c-3', ...shown });
  });
});
