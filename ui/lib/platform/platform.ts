// Platform tests answered from the host system the native side reports once;
// until it has answered they fall back on the browser's user agent and platform.

import { translate } from '../i18n/translate';
import { invoke } from './ipc';

let hostOs = '';
let probed = false;

/** Asks host_os once per page life; later calls return at once. Failures are ignored. */
export async function probeHostOs(): Promise<void> {
  if (probed) return;
  probed = true;
  try {
    const answer = await invoke<unknown>('host_os');
    if (typeof answer === 'string' && answer !== '') hostOs = answer;
  } catch {
    // The browser's own answers stand in.
  }
}

function userAgent(): string {
  return typeof navigator === 'undefined' ? '' : (navigator.userAgent ?? '');
}

function browserPlatform(): string {
  return typeof navigator === 'undefined' ? '' : (navigator.platform ?? '');
}

export function isIos(): boolean {
  if (hostOs) return hostOs === 'ios';
  return /iphone|ipad|ipod/i.test(userAgent());
}

export function isAndroid(): boolean {
  if (hostOs) return hostOs === 'android';
  return /android/i.test(userAgent());
}

export function isLinux(): boolean {
  if (hostOs) return hostOs === 'linux';
  return /linux/i.test(browserPlatform()) && !/android/i.test(userAgent());
}

export function isApple(): boolean {
  if (hostOs) return hostOs === 'macos' || hostOs === 'ios';
  return /mac|iphone|ipad|ipod/i.test(browserPlatform());
}

export function isMac(): boolean {
  return isApple() && !isIos();
}

export function androidMajorVersion(): number | null {
  if (!isAndroid()) return null;
  const m = /android\s*(\d+)/i.exec(userAgent());
  return m ? Number(m[1]) : null;
}

function pick(apple: string, other: string): string {
  return isApple() ? apple : other;
}

export const biometricButtonKey = () => pick('login.bio.button', 'login.bio.button.generic');
export const biometricSubKey = () => pick('settings.bio.sub', 'settings.bio.sub.generic');
export const updateBannerSubKey = () => pick('update.banner.sub', 'update.banner.sub.generic');
export const updateOpenHintKey = () => pick('update.settings.openHint', 'update.settings.openHint.generic');
export const updateOpenErrorKey = () => pick('update.openError', 'update.openError.generic');

/** The Ctrl (or Command) hint for a letter, with the key caps of the current language. */
export function shortcutLabel(letter: string, shift = false): string {
  if (isApple()) return `⌘${shift ? '⇧' : ''}${letter}`;
  const keys = [translate('desktop.key.ctrl'), ...(shift ? [translate('desktop.key.shift')] : []), letter];
  return keys.join('+');
}

const DEVICE_DESCRIPTION_MAX = 480;

/** Platform and user agent for the contact form's device details. */
export function deviceDescription(): string {
  if (typeof navigator === 'undefined') return 'unknown';
  // A part of white space only counts as empty, so it leaves no lone separator.
  const text = [browserPlatform(), userAgent()]
    .map((part) => part.replace(/\s+/g, ' ').trim())
    .filter((part) => part !== '')
    .join(' — ');
  return text === '' ? 'unknown' : text.slice(0, DEVICE_DESCRIPTION_MAX);
}
