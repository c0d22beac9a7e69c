// Password strength: our own arithmetic on the estimator's most-guessable
// match sequence; the estimator's score, crack times and feedback are unused.
//
// The estimator and its word lists are loaded lazily: decompressing and
// ranking the lists costs far more than a frame, so it must not sit on the
// start-up path. Until it is ready every non-empty password counts 0 bits,
// the weakest answer; anything that keeps or acts on a score asks
// `strengthScoreIfReady`, which has no answer until then. A failed load is
// tried again after a growing pause; after the last try the estimator is
// "failed" until someone asks for it again (`strengthReady`). Readers inside
// effects are redrawn whenever that status changes.

import { createSubscriber } from 'svelte/reactivity';
import type { OptionsType } from '@zxcvbn-ts/core';
import { onLanguage } from '../i18n/current.svelte';

export interface StrengthMatch {
  pattern: string;
  token: string;
  guesses: number;
}

export const crackTimeTiers = ['seconds', 'minutes', 'hours', 'days', 'months', 'years', 'centuries', 'millennia'] as const;
export type CrackTimeTier = (typeof crackTimeTiers)[number];

const guessesPerSecond = 1e10;

export type Pack = 'en' | 'fr' | 'es' | 'pt' | 'de';

const packForLanguage: Record<string, Pack> = { en: 'en', fr: 'fr', es: 'es', pt: 'pt', de: 'de', sv: 'en', ru: 'en' };

interface PackModule {
  dictionary: Record<string, string[]>;
  translations: OptionsType['translations'];
}

// Each pack names its lists with its own suffix ("commonWords-es-es").
const packs: Record<Pack, { suffix: string; load: () => Promise<PackModule> }> = {
  en: { suffix: 'en', load: () => import('@zxcvbn-ts/language-en') as Promise<PackModule> },
  fr: { suffix: 'fr', load: () => import('@zxcvbn-ts/language-fr') as Promise<PackModule> },
  es: { suffix: 'es-es', load: () => import('@zxcvbn-ts/language-es-es') as Promise<PackModule> },
  pt: { suffix: 'pt-br', load: () => import('@zxcvbn-ts/language-pt-br') as Promise<PackModule> },
  de: { suffix: 'de', load: () => import('@zxcvbn-ts/language-de') as Promise<PackModule> },
};

// Caps the l33t variants tried per password; without a cap a symbol-heavy
// 32-character password costs hundreds of milliseconds per keystroke.
const l33tMaxSubstitutions = 2;

/** What the program uses of a built estimator. */
export interface Estimator {
  check(password: string): { sequence: unknown };
}

/** Where the estimator comes from and how long a pause lasts; tests replace both. */
export interface StrengthLoader {
  build(pack: Pack): Promise<Estimator>;
  wait(ms: number): Promise<void>;
}

export type StrengthStatus = 'loading' | 'ready' | 'failed';

/** The pauses before each new try of a failed load; after the last one the load has failed. */
export const strengthRetryDelaysMs = [1000, 2000, 4000] as const;

let wanted: Pack = 'en';
let estimator: { pack: Pack; factory: Estimator } | null = null;
let loading: Promise<void> | null = null;
let failed = false;
let notify: (() => void) | null = null;
const subscribe = createSubscriber((update) => {
  notify = update;
  return () => {
    notify = null;
  };
});

async function build(pack: Pack): Promise<Estimator> {
  const [core, common, lang] = await Promise.all([import('@zxcvbn-ts/core'), import('@zxcvbn-ts/language-common'), packs[pack].load()]);
  const g = common.adjacencyGraphs;
  const s = packs[pack].suffix;
  const options: OptionsType = {
    graphs: { qwerty: g.qwerty, azerty: g.azerty, qwertz: g.qwertz, dvorak: g.dvorak, keypad: g.keypad, keypadMac: g.keypadMac },
    dictionary: {
      diceware: common.dictionary['diceware-common'],
      passwords: common.dictionary['passwords-common'],
      commonWords: lang.dictionary[`commonWords-${s}`],
      firstnames: lang.dictionary[`firstnames-${s}`],
      lastnames: lang.dictionary[`lastnames-${s}`],
      wikipedia: lang.dictionary[`wikipedia-${s}`],
    },
    translations: lang.translations,
    l33tMaxSubstitutions,
  };
  return new core.ZxcvbnFactory(options);
}

export const defaultStrengthLoader: StrengthLoader = {
  build,
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

let loader: StrengthLoader = defaultStrengthLoader;

/**
 * Replaces parts of the loader and forgets the estimator built so far, as at
 * start-up (tests); answers a function that puts the previous loader back and
 * forgets again.
 */
export function useStrengthLoader(replacement: Partial<StrengthLoader>): () => void {
  const previous = loader;
  const forget = () => {
    estimator = null;
    failed = false;
    notify?.();
  };
  loader = { ...previous, ...replacement };
  forget();
  return () => {
    loader = previous;
    forget();
  };
}

// Never rejects: the outcome is the module's state.
function ensureLoading(): Promise<void> {
  if (estimator?.pack === wanted) return Promise.resolve();
  loading ??= (async () => {
    if (failed) {
      failed = false;
      notify?.();
    }
    let failures = 0;
    try {
      // Loops when the language changes while a pack is being built.
      while (estimator?.pack !== wanted) {
        const pack = wanted;
        try {
          const factory = await loader.build(pack);
          estimator = { pack, factory };
          failures = 0;
        } catch (e) {
          console.warn('strength estimator load failed:', e);
          if (failures === strengthRetryDelaysMs.length) {
            failed = true;
            return;
          }
          await loader.wait(strengthRetryDelaysMs[failures++]);
        }
      }
    } finally {
      loading = null;
      notify?.();
    }
  })();
  return loading;
}

/**
 * Loads the estimator for the current language, starting again after a
 * failed load. True once it is in place, false when this load failed.
 */
export async function strengthReady(): Promise<boolean> {
  await ensureLoading();
  return estimator?.pack === wanted;
}

/** Inside an effect: re-runs it when the estimator's status changes. */
export function trackStrengthReady(): void {
  subscribe();
}

/**
 * "ready" once any estimator is in place (a language change keeps the old
 * one until the new one is built), "failed" when the last load gave up,
 * else "loading". Reactive inside effects.
 */
export function strengthStatus(): StrengthStatus {
  subscribe();
  if (estimator !== null) return 'ready';
  return failed ? 'failed' : 'loading';
}

/**
 * The pack estimates are made with right now, or null while no estimator is
 * in place or the current language's pack is still being built. Reactive
 * inside effects.
 */
export function currentStrengthPack(): Pack | null {
  subscribe();
  return estimator !== null && estimator.pack === wanted ? estimator.pack : null;
}

/**
 * Picks the language pack. The whole dictionary set is replaced, so the
 * previous language's lists no longer count. A language whose pack is
 * already in use costs nothing.
 */
export function setStrengthLanguage(code: string): void {
  wanted = packForLanguage[code] ?? 'en';
  // Loading starts with the first estimate, or when a screen that estimates warms it up.
  if (estimator !== null && estimator.pack !== wanted) void ensureLoading();
}

export function charsetSize(text: string): number {
  let size = 0;
  if (/[a-z]/.test(text)) size += 26;
  if (/[A-Z]/.test(text)) size += 26;
  if (/[0-9]/.test(text)) size += 10;
  if (/[^a-zA-Z0-9]/.test(text)) size += 33;
  return size === 0 ? 1 : size;
}

/** The bits of a match sequence, before rounding. */
export function sequenceBits(sequence: readonly StrengthMatch[]): number {
  let bits = 0;
  for (const m of sequence) {
    bits += m.pattern === 'bruteforce' ? m.token.length * Math.log2(charsetSize(m.token)) : Math.log2(Math.max(1, m.guesses));
  }
  return bits;
}

/** The bits of a password, or null while no estimator is in place. */
function bitsIfReady(password: string): number | null {
  if (password === '') return 0;
  subscribe();
  if (estimator === null || estimator.pack !== wanted) {
    // A load that gave up starts again only when asked (`strengthReady`).
    if (!failed) void ensureLoading();
    if (estimator === null) return null;
  }
  const sequence = estimator.factory.check(password).sequence as StrengthMatch[];
  // Math.round rounds halves upwards, and bits are never negative.
  return Math.round(sequenceBits(sequence));
}

/** The bits of a password, or null while no estimator is in place: what a drawn figure must use. */
export function entropyBitsIfReady(password: string): number | null {
  return bitsIfReady(password);
}

/** Before the estimator is in place a non-empty password counts 0 bits. */
export function entropyBits(password: string): number {
  return bitsIfReady(password) ?? 0;
}

export function crackTimeTier(bits: number): CrackTimeTier {
  const seconds = 2 ** Math.max(0, bits - 1) / guessesPerSecond;
  if (seconds < 60) return 'seconds';
  if (seconds < 3600) return 'minutes';
  if (seconds < 86400) return 'hours';
  if (seconds < 2592000) return 'days';
  if (seconds < 31536000) return 'months';
  if (seconds < 3153600000) return 'years';
  if (seconds < 3153600000000) return 'centuries';
  return 'millennia';
}

const tierScore: Record<CrackTimeTier, number> = {
  seconds: 1,
  minutes: 1,
  hours: 2,
  days: 2,
  months: 3,
  years: 3,
  centuries: 4,
  millennia: 5,
};

/** Before the estimator is in place a non-empty password scores 1: never keep or act on that. */
/** The score a crack-time tier stands for. */
export function scoreForTier(tier: CrackTimeTier): number {
  return tierScore[tier];
}

export function strengthScore(password: string): number {
  if (password === '') return 0;
  return tierScore[crackTimeTier(entropyBits(password))];
}

/** The score, or null while no estimator is in place: what a stored `strength` or a decision must use. */
export function strengthScoreIfReady(password: string): number | null {
  const bits = bitsIfReady(password);
  if (bits === null) return null;
  return password === '' ? 0 : tierScore[crackTimeTier(bits)];
}

export function passwordCharClass(ch: string): '' | 'num' | 'sym' {
  if (/^[0-9]$/.test(ch)) return 'num';
  if (/^[a-zA-Z]$/.test(ch)) return '';
  return 'sym';
}

/** The translation key of a score's strength word. */
export function strengthLevelKey(score: number): 'detail.strength.strong' | 'detail.strength.fair' | 'detail.strength.weak' {
  if (score >= 4) return 'detail.strength.strong';
  if (score === 3) return 'detail.strength.fair';
  return 'detail.strength.weak';
}

setStrengthLanguage('en');
onLanguage(setStrengthLanguage);
