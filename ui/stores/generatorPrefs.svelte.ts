// The generator's last choices, per device (not per vault): they survive
// locking and are read once when the page loads.

import { isSeparatorId, type SeparatorId } from '../lib/model/generator';
import { isUiLanguage, type UiLanguage } from '../lib/i18n/languages';
import { browserStorage } from '../lib/platform/storage';

export const GENERATOR_KEY = 'kelvo.generator';

export interface GeneratorOptions {
  pron: boolean;
  numbers: boolean;
  upper: boolean;
  length: number;
  special: boolean;
  wordCount: number;
  separator: SeparatorId;
  langOverride: UiLanguage | null;
}

export const minLength = 6;
export const maxLength = 48;
export const minWordCount = 2;
export const maxWordCount = 10;

export const defaultGeneratorOptions: Readonly<GeneratorOptions> = Object.freeze({
  pron: false,
  numbers: true,
  upper: true,
  length: 20,
  special: true,
  wordCount: 4,
  separator: 'hyphen',
  langOverride: null,
});

function bool(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

function whole(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  // Math.round takes halves upwards.
  return Math.min(max, Math.max(min, Math.round(value)));
}

/** Each field on its own: a field that does not fit takes its default, the others keep their values. */
export function normaliseGeneratorOptions(value: unknown): GeneratorOptions {
  const d = defaultGeneratorOptions;
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { ...d };
  const v = value as Record<string, unknown>;
  return {
    pron: bool(v.pron, d.pron),
    numbers: bool(v.numbers, d.numbers),
    upper: bool(v.upper, d.upper),
    length: whole(v.length, minLength, maxLength, d.length),
    special: bool(v.special, d.special),
    wordCount: whole(v.wordCount, minWordCount, maxWordCount, d.wordCount),
    separator: isSeparatorId(v.separator) ? v.separator : d.separator,
    langOverride: isUiLanguage(v.langOverride) ? v.langOverride : d.langOverride,
  };
}

type PrefsStorage = Pick<Storage, 'getItem' | 'setItem'>;

function load(storage: PrefsStorage | undefined): GeneratorOptions {
  let text: string | null | undefined;
  try {
    text = storage?.getItem(GENERATOR_KEY);
  } catch {
    text = null;
  }
  if (typeof text !== 'string') return { ...defaultGeneratorOptions };
  try {
    return normaliseGeneratorOptions(JSON.parse(text));
  } catch {
    return { ...defaultGeneratorOptions };
  }
}

export class GeneratorPrefs {
  #options = $state.raw<Readonly<GeneratorOptions>>(defaultGeneratorOptions);
  #storage: PrefsStorage | undefined;

  constructor(storage: PrefsStorage | undefined) {
    this.#storage = storage;
    this.#options = Object.freeze(load(storage));
  }

  get pron(): boolean {
    return this.#options.pron;
  }
  get numbers(): boolean {
    return this.#options.numbers;
  }
  get upper(): boolean {
    return this.#options.upper;
  }
  get length(): number {
    return this.#options.length;
  }
  get special(): boolean {
    return this.#options.special;
  }
  get wordCount(): number {
    return this.#options.wordCount;
  }
  get separator(): SeparatorId {
    return this.#options.separator;
  }
  get langOverride(): UiLanguage | null {
    return this.#options.langOverride;
  }

  /** A copy of all eight fields. */
  get options(): GeneratorOptions {
    return { ...this.#options };
  }

  /** Replaces the options and writes them, keys in their fixed order. */
  save(options: GeneratorOptions): void {
    const o = normaliseGeneratorOptions(options);
    this.#options = Object.freeze(o);
    const text = JSON.stringify({
      pron: o.pron,
      numbers: o.numbers,
      upper: o.upper,
      length: o.length,
      special: o.special,
      wordCount: o.wordCount,
      separator: o.separator,
      langOverride: o.langOverride,
    });
    try {
      this.#storage?.setItem(GENERATOR_KEY, text);
    } catch {
      // Storage full or refused: the choices hold for this page life.
    }
  }
}

export const generatorPrefs = new GeneratorPrefs(browserStorage());
