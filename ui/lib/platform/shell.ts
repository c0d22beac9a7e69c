// Thin wrappers over the shell's own operations. Failures pass through as
// rejections carrying the shell's error text; callers decide what to show.

import { invoke } from './ipc';
import { unlessLockedMeanwhile } from './lockEpoch';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type DialogKind = 'info' | 'warning' | 'error';

export type ButtonPreset = 'Ok' | 'OkCancel' | 'YesNo' | 'YesNoCancel';

export type MessageButtons = ButtonPreset | { ok: string; cancel: string } | { yes: string; no: string; cancel: string } | { ok: string };

export interface MessageDialogOptions {
  title?: string;
  kind?: DialogKind;
  buttons?: MessageButtons;
}

export interface AskDialogOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
  cancelLabel?: string;
}

export function getAppVersion(): Promise<string> {
  return invoke<string>('shell:app|version');
}

export function openUrl(url: string): Promise<void> {
  return invoke<void>('shell:opener|open_url', { url });
}

/** Answers null, as when cancelled, when the vault locked while the dialog was open. */
export function openFileDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return unlessLockedMeanwhile(invoke<string | string[] | null>('shell:dialog|open', { options }), null);
}

/** Answers null, as when cancelled, when the vault locked while the dialog was open. */
export function saveFileDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return unlessLockedMeanwhile(invoke<string | null>('shell:dialog|save', { options }), null);
}

/** Answers the label of the pressed button. */
export function messageDialog(message: string, options?: string | MessageDialogOptions): Promise<string> {
  const { title, kind, buttons } = typeof options === 'string' ? { title: options } : (options ?? {});
  return invoke<string>('shell:dialog|message', { message, title, kind, buttons });
}

/** A yes/no question; true exactly when the confirming button was pressed before any lock. */
export async function askDialog(message: string, titleOrOptions?: string | AskDialogOptions): Promise<boolean> {
  const opts: AskDialogOptions = typeof titleOrOptions === 'string' ? { title: titleOrOptions } : (titleOrOptions ?? {});
  const custom = opts.okLabel != null || opts.cancelLabel != null;
  const okLabel = opts.okLabel ?? 'Yes';
  const buttons: MessageButtons = custom ? { ok: okLabel, cancel: opts.cancelLabel ?? 'No' } : 'YesNo';
  const pressed = await unlessLockedMeanwhile(messageDialog(message, { title: opts.title, kind: opts.kind, buttons }), null);
  return pressed === okLabel;
}
