// The shape every interface-text table has: the English table's keys, and
// beside them the plural forms English has no use for ("<stem>.few",
// "<stem>.many") where the table's language has them.

import type { UiKey } from './en';

export type { UiKey };
export type UiTable = Record<UiKey, string> & { readonly [form: `${string}.${'few' | 'many'}`]: string };
