// The breached-password lookup. Only five-character hash prefixes leave the
// device; the native side does the hashing and the range queries.

import { invoke } from './ipc';

/** One count per password, in input order; rejects with the command's error text. */
export function checkPasswordsBreached(passwords: string[]): Promise<number[]> {
  return invoke<number[]>('check_passwords_breached', { passwords });
}
