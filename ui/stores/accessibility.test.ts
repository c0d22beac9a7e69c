import { describe, expect, it } from 'vitest';
import { ACCESSIBILITY_KEY, AccessibilityStore, normalizeTextScale, readAccessibilityPrefs } from './accessibility.svelte';

function memory(initial?: string) {
  const map = new Map<string, string>();
  if (initial !== undefined) map.set(ACCESSIBILITY_KEY, initial);
  let writes = 0;
  return {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void (writes++, map.set(k, v)),
    get writes() {
      return writes;
    },
    get stored() {
      return map.get(ACCESSIBILITY_KEY);
    },
  };
}
const media = (matches: boolean) => () => ({ matches });

describe('text scale and stored preferences', () => {
  it.each<[unknown, number]>([
    [1.13, 1.15],
    [5, 1.2],
    [0.5, 0.9],
    ['1.1', 1],
    [NaN, 1],
    [0.925, 0.95],
    [1.025, 1.05],
    [1, 1],
    [Infinity, 1],
    [-Infinity, 1],
    [null, 1],
    [undefined, 1],
    [0.9 + 0.05, 0.95],
    [1.2 - 0.05, 1.15],
    [1.17, 1.15],
    [1.18, 1.2],
  ])('%s normalises to %s', (value, expected) => expect(normalizeTextScale(value)).toBe(expected));

  it.each<[string, { textScale: number; reduceMotion: boolean }]>([
    ['', { textScale: 1, reduceMotion: false }],
    ['not json', { textScale: 1, reduceMotion: false }],
    ['3', { textScale: 1, reduceMotion: false }],
    ['null', { textScale: 1, reduceMotion: false }],
    ['{"textScale":1.13,"reduceMotion":"yes"}', { textScale: 1.15, reduceMotion: false }],
    ['{"reduceMotion":true,"extra":1}', { textScale: 1, reduceMotion: true }],
    ['{"textScale":5,"reduceMotion":1}', { textScale: 1.2, reduceMotion: false }],
    ['{"textScale":0.5,"reduceMotion":"true"}', { textScale: 0.9, reduceMotion: false }],
    ['{"textScale":"1.1","reduceMotion":false}', { textScale: 1, reduceMotion: false }],
    ['{"textScale":null}', { textScale: 1, reduceMotion: false }],
    ['"text"', { textScale: 1, reduceMotion: false }],
    ['[true]', { textScale: 1, reduceMotion: false }],
  ])('stored %j reads as %j', (text, expected) => expect(readAccessibilityPrefs(text)).toEqual(expected));
});

describe('AccessibilityStore', () => {
  it('follows the system until something is stored, and writes nothing at start', () => {
    const storage = memory();
    const root = document.createElement('html');
    const store = new AccessibilityStore({ storage, matchMedia: media(true), root });
    expect(store.reduceMotion).toBe(true);
    expect(root.hasAttribute('data-reduce-motion')).toBe(true);
    expect(storage.writes).toBe(0);
    store.reset();
    expect(storage.stored).toBe('{"textScale":1,"reduceMotion":false}');
    expect(root.hasAttribute('data-reduce-motion')).toBe(false);
    expect(new AccessibilityStore({ storage, matchMedia: media(true) }).reduceMotion).toBe(false);
  });

  it('a stored value that is not JSON gives the defaults without asking the system', () => {
    expect(new AccessibilityStore({ storage: memory('{oops'), matchMedia: media(true) }).reduceMotion).toBe(false);
  });

  it('steps the text size on the grid and writes only real changes', () => {
    const storage = memory('{"textScale":0.9,"reduceMotion":false}');
    const root = document.createElement('html');
    const store = new AccessibilityStore({ storage, root });
    const seen: number[] = [];
    for (let i = 0; i < 6; i++) {
      store.increment();
      seen.push(store.textScale);
    }
    expect(seen).toEqual([0.95, 1, 1.05, 1.1, 1.15, 1.2]);
    expect(store.canIncrement).toBe(false);
    expect(root.style.getPropertyValue('--text-scale')).toBe('1.2');
    const writes = storage.writes;
    store.increment();
    expect(storage.writes).toBe(writes);
  });

  it('reset and repeated values write nothing when nothing changes, so the system preference keeps deciding', () => {
    const storage = memory();
    const store = new AccessibilityStore({ storage, matchMedia: media(false) });
    store.reset();
    store.setTextScale(1.01);
    store.setReduceMotion(false);
    store.decrement();
    expect(storage.writes).toBe(1);
    store.reset();
    expect(storage.stored).toBe('{"textScale":1,"reduceMotion":false}');
    expect(storage.writes).toBe(2);
    expect(store.textScale).toBe(1);
  });

  it('a failing reduced-motion query counts as no preference; without a page the values are still kept and stored', () => {
    const storage = memory();
    const store = new AccessibilityStore({
      storage,
      matchMedia: () => {
        throw new Error('no media');
      },
    });
    expect(store.reduceMotion).toBe(false);
    store.toggleReduceMotion();
    expect(storage.stored).toBe('{"textScale":1,"reduceMotion":true}');
    expect(store.canDecrement).toBe(true);
    for (let i = 0; i < 3; i++) store.decrement();
    expect([store.textScale, store.canDecrement, store.canIncrement]).toEqual([0.9, false, true]);
  });

  it('keeps a change when storage refuses it, and survives unreadable storage', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    };
    const store = new AccessibilityStore({ storage: broken, matchMedia: media(true) });
    expect(store.reduceMotion).toBe(false);
    store.toggleReduceMotion();
    expect(store.reduceMotion).toBe(true);
  });
});
