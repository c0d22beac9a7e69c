// The breached-password lookup. Only five-character hash prefixes leave the
// device; the native side does the hashing and the range queries.

import { invoke } from './ipc';

/**
 * One count per password, in input order; null where its lookup failed, so
 * that password counts as not checked. Rejects with the command's error text.
 */
export function checkPasswordsBreached(passwords: string[]): Promise<(number | null)[]> {
  return invoke<(number | null)[]>('check_passwords_breached', { passwords });
}
