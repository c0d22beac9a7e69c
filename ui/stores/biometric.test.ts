import { describe, expect, it } from 'vitest';
import { BIOMETRIC_KEY, BiometricPreference } from './biometric.svelte';

function storage(initial?: string) {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(BIOMETRIC_KEY, initial);
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}

describe('biometricPreference', () => {
  it.each([
    ['{"enabled":true}', true, true],
    ['{"enabled":false}', false, true],
    ['{"enabled":"yes"}', false, false],
    ['[true]', false, false],
    ['not json', false, false],
    ['', false, false],
    [undefined, false, false],
  ])('reads %j as intended=%s, set=%s', (stored, intended, isSet) => {
    const pref = new BiometricPreference(storage(stored));
    expect([pref.intended, pref.isSet]).toEqual([intended, isSet]);
  });

  it('writes a changed intent and removes it on clear', () => {
    const s = storage('{"enabled":"yes"}');
    const pref = new BiometricPreference(s);
    pref.setIntended(false);
    expect(s.data.get(BIOMETRIC_KEY)).toBe('{"enabled":false}');
    pref.clear();
    expect([s.data.has(BIOMETRIC_KEY), pref.isSet]).toEqual([false, false]);
  });
});
