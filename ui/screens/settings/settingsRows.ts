// The settings rows' texts and states that follow from the stores: plain
// functions, so both layouts read them the same way and tests call them.

import { relativeTime } from '../../lib/i18n/format';
import { translate } from '../../lib/i18n/translate';
import { androidMajorVersion, isAndroid, updateOpenErrorKey, updateOpenHintKey } from '../../lib/platform/platform';

export function masterPasswordLine(changedAt: number | null | undefined, now: number = Date.now()): string {
  if (typeof changedAt !== 'number' || !Number.isFinite(changedAt)) return translate('settings.master.subUnknown');
  return translate('settings.master.sub', { when: relativeTime(changedAt, now) });
}

/** Older Android keyboards keep their own clipboard history, which a clear cannot reach. */
export function clipboardClearNeedsWarning(): boolean {
  if (!isAndroid()) return false;
  const major = androidMajorVersion();
  return major !== null && major < 13;
}

export interface UpdateSource {
  readonly available: { readonly latestVersion: string } | null;
  readonly checking: boolean;
  readonly checked: boolean;
  readonly errored: boolean;
  readonly openFailed: boolean;
}

export interface UpdateRowView {
  kind: 'available' | 'check';
  icon: string;
  tint: string;
  label: string;
  sub: string;
  disabled: boolean;
}

export function updateRowView(s: UpdateSource): UpdateRowView {
  if (s.available !== null) {
    return {
      kind: 'available',
      icon: 'download',
      tint: 'oklch(0.55 0.18 255)',
      label: translate('update.settings.available', { version: s.available.latestVersion ?? '' }),
      sub: translate(s.openFailed ? updateOpenErrorKey() : updateOpenHintKey()),
      disabled: false,
    };
  }
  const subKey = s.checking
    ? 'update.settings.checking'
    : s.errored
      ? 'update.settings.error'
      : s.checked
        ? 'update.settings.upToDate'
        : 'update.settings.checkHint';
  return {
    kind: 'check',
    icon: 'refresh',
    tint: 'oklch(0.55 0.05 260)',
    label: translate('update.settings.check'),
    sub: translate(subKey),
    disabled: s.checking,
  };
}
