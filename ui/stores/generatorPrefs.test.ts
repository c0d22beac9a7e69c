import { describe, expect, it } from 'vitest';
import { defaultGeneratorOptions, GENERATOR_KEY, GeneratorPrefs, type GeneratorOptions } from './generatorPrefs.svelte';

function memory(initial?: string) {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(GENERATOR_KEY, initial);
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

const stored = (fields: Record<string, unknown>) => new GeneratorPrefs(memory(JSON.stringify(fields))).options;

describe('reading the stored options', () => {
  it.each([
    { name: 'nothing stored', text: undefined },
    { name: 'not JSON', text: '{pron:' },
    { name: 'JSON null', text: 'null' },
    { name: 'a JSON array', text: '[true]' },
    { name: 'a JSON number', text: '12' },
  ])('$name gives the defaults', ({ text }) => {
    expect(new GeneratorPrefs(memory(text)).options).toEqual(defaultGeneratorOptions);
  });

  it('a storage that throws gives the defaults', () => {
    const prefs = new GeneratorPrefs({
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    });
    expect(prefs.options).toEqual(defaultGeneratorOptions);
    expect(() => prefs.save({ ...defaultGeneratorOptions, pron: true })).not.toThrow();
    expect(prefs.pron).toBe(true);
  });

  it.each<[string, Record<string, unknown>, Partial<GeneratorOptions>]>([
    ['wordCount 15 → 10', { wordCount: 15 }, { wordCount: 10 }],
    ['wordCount 1 → 2', { wordCount: 1 }, { wordCount: 2 }],
    ['length 5.6 → 6', { length: 5.6 }, { length: 6 }],
    ['length 100 → 48', { length: 100 }, { length: 48 }],
    ['length 12.5 → 13', { length: 12.5 }, { length: 13 }],
    ['length "30" → default', { length: '30' }, { length: 20 }],
    ['length Infinity (null in JSON) → default', { length: null }, { length: 20 }],
    ['separator tab → hyphen', { separator: '\t' }, { separator: 'hyphen' }],
    ['separator dot kept', { separator: 'dot' }, { separator: 'dot' }],
    ['langOverride it → null', { langOverride: 'it' }, { langOverride: null }],
    ['langOverride sv kept', { langOverride: 'sv' }, { langOverride: 'sv' }],
    ['pron "true" → default', { pron: 'true' }, { pron: false }],
    ['numbers false kept', { numbers: false }, { numbers: false }],
  ])('%s, the other fields kept', (_name, fields, want) => {
    const base = {
      pron: true,
      numbers: true,
      upper: false,
      length: 30,
      special: false,
      wordCount: 6,
      separator: 'space',
      langOverride: 'de',
    };
    expect(stored({ ...base, ...fields })).toEqual({ ...base, ...want });
  });
});

describe('saving', () => {
  it('writes all eight keys in their order and keeps them for the next page life', () => {
    const storage = memory();
    const prefs = new GeneratorPrefs(storage);
    prefs.save({ langOverride: 'fr', separator: 'dot', wordCount: 5, special: false, length: 12, upper: false, numbers: true, pron: true });
    expect(storage.data.get(GENERATOR_KEY)).toBe(
      '{"pron":true,"numbers":true,"upper":false,"length":12,"special":false,"wordCount":5,"separator":"dot","langOverride":"fr"}',
    );
    expect(prefs.separator).toBe('dot');
    expect(new GeneratorPrefs(storage).options).toEqual(prefs.options);
  });
});
