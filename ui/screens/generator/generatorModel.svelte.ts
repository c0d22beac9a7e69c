// What a generator view shows and changes: its own copy of the stored
// options, the current password and its strength. Each view makes its own.

import { untrack } from 'svelte';
import { generatePassword, separatorChars, type SeparatorId } from '../../lib/model/generator';
import { translate } from '../../lib/i18n/translate';
import type { UiLanguage } from '../../lib/i18n/languages';
import { crackTimeTier, entropyBitsIfReady, scoreForTier, type CrackTimeTier } from '../../lib/strength/strength';
import { generatorPrefs as sharedPrefs, type GeneratorOptions, type GeneratorPrefs } from '../../stores/generatorPrefs.svelte';
import { languageStore } from '../../stores/language.svelte';

/** How long the display stays dimmed before a regenerated password shows. */
export const regenDelayMs = 180;

export interface GeneratorModelEnv {
  prefs?: Pick<GeneratorPrefs, 'options' | 'save'>;
  /** The interface language. */
  language?: () => UiLanguage;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export type ScoreLabelKey = 'gen.score.excellent' | 'gen.score.strong' | 'gen.score.fair' | 'gen.score.weak' | 'gen.score.avoid';

export function scoreLabelKey(score: number): ScoreLabelKey {
  if (score >= 5) return 'gen.score.excellent';
  if (score === 4) return 'gen.score.strong';
  if (score === 3) return 'gen.score.fair';
  if (score === 2) return 'gen.score.weak';
  return 'gen.score.avoid';
}

export function scoreColorFor(score: number): string {
  if (score >= 4) return 'var(--good)';
  if (score === 3) return 'var(--warn)';
  return 'var(--bad)';
}

export class GeneratorModel {
  #length = $state(20);
  #wordCount = $state(4);
  #pron = $state(false);
  #special = $state(true);
  #numbers = $state(true);
  #upper = $state(true);
  #separator = $state<SeparatorId>('hyphen');
  #langOverride = $state<UiLanguage | null>(null);
  #pwd = $state('');
  #animating = $state(false);

  #prefs: NonNullable<GeneratorModelEnv['prefs']>;
  #language: () => UiLanguage;
  #setTimer: NonNullable<GeneratorModelEnv['setTimer']>;
  #clearTimer: NonNullable<GeneratorModelEnv['clearTimer']>;
  #timers = new Set<unknown>();
  #drawnFor: UiLanguage;

  readonly genLang: UiLanguage = $derived(this.#langOverride ?? this.#languageNow());
  readonly #bits: number | null = $derived(entropyBitsIfReady(this.#pwd));
  /** True while the estimator is not in place: no figure below is an estimate then, so none is drawn. */
  readonly estimating: boolean = $derived(this.#bits === null);
  readonly entropyApprox: number = $derived(this.#bits ?? 0);
  readonly crackTier: CrackTimeTier = $derived(crackTimeTier(this.entropyApprox));
  // From the tier already estimated: one estimate per password, not two.
  readonly score: number = $derived(this.#pwd === '' ? 0 : scoreForTier(this.crackTier));
  readonly scoreLabel: string = $derived(translate(scoreLabelKey(this.score)));
  readonly scoreColor: string = $derived(scoreColorFor(this.score));

  /** Must be created while a component initialises (or inside an effect root). */
  constructor(env: GeneratorModelEnv = {}) {
    this.#prefs = env.prefs ?? sharedPrefs;
    this.#language = env.language ?? (() => languageStore.lang);
    this.#setTimer = env.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.#clearTimer = env.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
    const o = this.#prefs.options;
    this.#length = o.length;
    this.#wordCount = o.wordCount;
    this.#pron = o.pron;
    this.#special = o.special;
    this.#numbers = o.numbers;
    this.#upper = o.upper;
    this.#separator = o.separator;
    this.#langOverride = o.langOverride;
    this.#save();
    this.#drawnFor = untrack(() => this.genLang);
    this.#generate();
    // The interface language can change under the view: a new language draws anew.
    $effect(() => {
      const lang = this.genLang;
      if (lang !== this.#drawnFor) untrack(() => this.#generate());
    });
    $effect(() => () => {
      for (const t of this.#timers) this.#clearTimer(t);
      this.#timers.clear();
    });
  }

  #languageNow(): UiLanguage {
    return this.#language();
  }

  get pwd(): string {
    return this.#pwd;
  }
  get animating(): boolean {
    return this.#animating;
  }

  get length(): number {
    return this.#length;
  }
  set length(v: number) {
    if (v === this.#length) return;
    this.#length = v;
    this.#changed();
  }
  get wordCount(): number {
    return this.#wordCount;
  }
  set wordCount(v: number) {
    if (v === this.#wordCount) return;
    this.#wordCount = v;
    this.#changed();
  }
  get pron(): boolean {
    return this.#pron;
  }
  set pron(v: boolean) {
    if (v === this.#pron) return;
    this.#pron = v;
    this.#changed();
  }
  get special(): boolean {
    return this.#special;
  }
  set special(v: boolean) {
    if (v === this.#special) return;
    this.#special = v;
    this.#changed();
  }
  get numbers(): boolean {
    return this.#numbers;
  }
  set numbers(v: boolean) {
    if (v === this.#numbers) return;
    this.#numbers = v;
    this.#changed();
  }
  get upper(): boolean {
    return this.#upper;
  }
  set upper(v: boolean) {
    if (v === this.#upper) return;
    this.#upper = v;
    this.#changed();
  }
  get separator(): SeparatorId {
    return this.#separator;
  }
  set separator(v: SeparatorId) {
    if (v === this.#separator) return;
    this.#separator = v;
    this.#save();
  }
  get langOverride(): UiLanguage | null {
    return this.#langOverride;
  }
  set langOverride(v: UiLanguage | null) {
    if (v === this.#langOverride) return;
    this.#langOverride = v;
    this.#save();
    if (untrack(() => this.genLang) !== this.#drawnFor) this.#generate();
  }

  /** Dims the display and shows a new password 180 ms later; each call draws its own. */
  regen(): void {
    this.#animating = true;
    const handle = this.#setTimer(() => {
      this.#timers.delete(handle);
      this.#generate();
      this.#animating = false;
    }, regenDelayMs);
    this.#timers.add(handle);
  }

  /** A passphrase keeps its words and digits: only the separators change. */
  setSeparator(id: SeparatorId): void {
    if (id === this.#separator) return;
    if (this.#pron) this.#pwd = this.#pwd.split(separatorChars[this.#separator]).join(separatorChars[id]);
    this.separator = id;
  }

  get options(): GeneratorOptions {
    return {
      pron: this.#pron,
      numbers: this.#numbers,
      upper: this.#upper,
      length: this.#length,
      special: this.#special,
      wordCount: this.#wordCount,
      separator: this.#separator,
      langOverride: this.#langOverride,
    };
  }

  #changed(): void {
    this.#generate();
    this.#save();
  }

  #save(): void {
    this.#prefs.save(this.options);
  }

  #generate(): void {
    const lang = untrack(() => this.genLang);
    this.#drawnFor = lang;
    this.#pwd = generatePassword({
      length: this.#length,
      wordCount: this.#wordCount,
      pronounceable: this.#pron,
      special: this.#special,
      numbers: this.#numbers,
      upper: this.#upper,
      separator: this.#separator,
      lang,
    });
  }
}

/** A view's generator model, with the shared stored options and the interface language. */
export function generatorModel(env: GeneratorModelEnv = {}): GeneratorModel {
  return new GeneratorModel(env);
}
