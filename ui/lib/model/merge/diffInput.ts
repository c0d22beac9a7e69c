// Reading what another device wrote without trusting its shape: nothing here
// throws on a missing list or a value that is not a record.

import { hostnameOf } from '../records';
import type { ListInput } from './diffTypes';

export function isRecord(value: unknown): value is object {
  return typeof value === 'object' && value !== null;
}

export function listOf<T>(list: ListInput<T>): readonly T[] {
  return Array.isArray(list) ? list : [];
}

export const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The name key of by-name pairing: trimmed and lower-cased, without other normalisation. */
export function matchKey(name: unknown): string {
  return text(name).trim().toLowerCase();
}

export function hostOf(url: unknown): string | null {
  return typeof url === 'string' ? hostnameOf(url) : null;
}

export type Fields = Readonly<Record<string, unknown>>;

/** Positions by key, in list order; a lone position stays a number (most keys are unique). */
export type Groups = Map<unknown, number | number[]>;

export function group(groups: Groups, key: unknown, i: number): number {
  const had = groups.get(key);
  if (had === undefined) {
    groups.set(key, i);
    return 0;
  }
  if (typeof had === 'number') {
    groups.set(key, [had, i]);
    return 1;
  }
  had.push(i);
  return had.length - 1;
}
