// Wrappers of the biometric commands. On this platform they have fixed
// answers: nothing is ever enrolled, so biometric unlock is never offered.

import { invoke } from './ipc';

export type BiometricEnrollment = { kind: 'enrolled' } | { kind: 'notEnrolled' } | { kind: 'error'; message: string };

let available: Promise<boolean> | null = null;

/** Asked once per page life; a failure counts as false and is remembered too. */
export function biometricAvailable(): Promise<boolean> {
  available ??= invoke<boolean>('biometric_available').then(
    (answer) => answer === true,
    () => false,
  );
  return available;
}

function errorMessage(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e !== null && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return 'biometric check failed';
}

export async function biometricEnrollment(): Promise<BiometricEnrollment> {
  try {
    return (await invoke<boolean>('biometric_enrolled')) ? { kind: 'enrolled' } : { kind: 'notEnrolled' };
  } catch (e) {
    console.warn('biometric_enrolled failed:', e);
    return { kind: 'error', message: errorMessage(e) };
  }
}

export async function isBiometricEnrolled(): Promise<boolean> {
  return (await biometricEnrollment()).kind === 'enrolled';
}

export function biometricEnroll(): Promise<unknown> {
  return invoke('biometric_enroll');
}

export function biometricDisable(): Promise<unknown> {
  return invoke('biometric_disable');
}

export function biometricUnlockVault<T = unknown>(): Promise<T> {
  return invoke<T>('biometric_unlock_vault');
}
