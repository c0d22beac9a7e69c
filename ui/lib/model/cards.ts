// Card numbers: brand detection, grouping for display and masking.

export type CardBrand = 'visa' | 'amex' | 'mastercard' | 'discover' | 'diners' | 'jcb' | 'unionpay' | 'unknown';

// A prefix test: the digits begin with one of `exact`, or their first
// `range[0]` digits read as a number fall within [range[1], range[2]].
type Prefix = string | readonly [digits: number, lo: number, hi: number];

// Tested in this order; the first brand with a matching prefix wins.
const brandPrefixes: ReadonlyArray<readonly [CardBrand, readonly Prefix[]]> = [
  ['visa', ['4']],
  ['amex', ['34', '37']],
  [
    'mastercard',
    [
      [2, 51, 55],
      [2, 22, 27],
    ],
  ],
  ['discover', ['6011', '65', [3, 644, 649], '622']],
  ['diners', [[3, 300, 305], '3095', '36', '38', '39']],
  ['jcb', ['3528', '3529', [3, 353, 358]]],
  ['unionpay', ['62']],
];

const defaultGroups = [4, 4, 4, 4, 3] as const;

const brandGroups: Readonly<Partial<Record<string, readonly number[]>>> = {
  amex: [4, 6, 5],
  diners: [4, 6, 4],
};

function hasPrefix(digits: string, prefix: Prefix): boolean {
  if (typeof prefix === 'string') return digits.startsWith(prefix);
  const [n, lo, hi] = prefix;
  if (digits.length < n) return false;
  const head = Number(digits.slice(0, n));
  return head >= lo && head <= hi;
}

export function cardDigits(text: string | null | undefined): string {
  return (text ?? '').replace(/\D/g, '');
}

export function cardBrandOf(text: string | null | undefined): CardBrand {
  const digits = cardDigits(text);
  if (digits === '') return 'unknown';
  for (const [brand, prefixes] of brandPrefixes) {
    if (prefixes.some((p) => hasPrefix(digits, p))) return brand;
  }
  return 'unknown';
}

/** The digits in the brand's groups; digits past the pattern make one more group. */
export function formatCardNumber(text: string | null | undefined, brand?: string | null): string {
  const digits = cardDigits(text);
  if (digits === '') return '';
  const groups = brandGroups[brand ?? cardBrandOf(digits)] ?? defaultGroups;
  const parts: string[] = [];
  let at = 0;
  for (const size of groups) {
    if (at >= digits.length) break;
    parts.push(digits.slice(at, at + size));
    at += size;
  }
  if (at < digits.length) parts.push(digits.slice(at));
  return parts.join(' ');
}

/** Bullets for all but the last four digits, in groups of four. */
export function maskCardNumber(text: string | null | undefined): string {
  const digits = cardDigits(text);
  if (digits.length <= 4) return digits;
  const groups = Math.max(1, Math.ceil((digits.length - 4) / 4));
  return `${Array(groups).fill('\u2022'.repeat(4)).join(' ')} ${digits.slice(-4)}`;
}
