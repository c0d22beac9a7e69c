// Every random draw of the page goes through one unbiased index function on
// the platform's cryptographic source.

/** Fills the array with unsigned 32-bit values; `crypto.getRandomValues` by default. */
export type RandomSource = (into: Uint32Array<ArrayBuffer>) => void;

const cryptoSource: RandomSource = (into) => {
  crypto.getRandomValues(into);
};

let source: RandomSource = cryptoSource;

/** Replaces the source (tests); answers a function that puts the previous one back. */
export function useRandomSource(replacement: RandomSource): () => void {
  const previous = source;
  source = replacement;
  return () => {
    source = previous;
  };
}

const two32 = 2 ** 32;
const draw = new Uint32Array(1);

/**
 * A uniform integer in 0..n−1; 0 when n is 0 or less. Values at or above the
 * largest multiple of n are drawn again, so no remainder is favoured.
 */
export function secureRandomIndex(n: number): number {
  if (!(n > 0)) return 0;
  const limit = two32 - (two32 % n);
  for (;;) {
    source(draw);
    const value = draw[0];
    if (value < limit) return value % n;
  }
}
