import { describe, expect, it } from 'vitest';
import { byteOrderLess, canonicalJson } from './canonicalJson';

describe('canonicalJson', () => {
  it.each([
    ['keys in order stay as they are', { a: 1, b: [true, null], c: 'x' }, '{"a":1,"b":[true,null],"c":"x"}'],
    ['keys are put in order at every depth', { z: { y: 1, x: [{ b: 1, a: 2 }] }, a: 0 }, '{"a":0,"z":{"x":[{"a":2,"b":1}],"y":1}}'],
    ['upper case before lower case, shorter first', { ab: 1, a: 2, B: 3 }, '{"B":3,"a":2,"ab":1}'],
    ['texts are escaped as the native writer does', { t: 'é\n"\\/\u0001\u2028' }, '{"t":"é\\n\\"\\\\/\\u0001\u2028"}'],
    ['missing values are left out', { b: undefined, a: 1 }, '{"a":1}'],
    ['numbers keep their JSON form', [1, -2, 3.5, 1e21, -0], '[1,-2,3.5,1e+21,0]'],
  ])('%s', (_name, value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });

  it('orders keys by their UTF-8 bytes, not their UTF-16 units', () => {
    // U+FF5E sorts before U+1F600 in UTF-8 bytes, after its surrogates in UTF-16.
    expect(byteOrderLess('\uff5e', '\u{1f600}')).toBe(true);
    expect(byteOrderLess('\u{1f600}', '\uff5e')).toBe(false);
    expect(canonicalJson({ '\u{1f600}': 1, '\uff5e': 2 })).toBe('{"\uff5e":2,"\u{1f600}":1}');
    expect(byteOrderLess('a', 'a')).toBe(false);
    expect(byteOrderLess('a', 'ab')).toBe(true);
  });

  it('leaves the value it was given untouched', () => {
    const value = { b: { d: 1, c: 2 }, a: [] };
    canonicalJson(value);
    expect(Object.keys(value)).toEqual(['b', 'a']);
    expect(Object.keys(value.b)).toEqual(['d', 'c']);
  });
});
