// The short cause under the save-failure notice. A native write failure keeps
// its own text and appends "|cause=<code>" for the causes a user can act on,
// and "|path=<folder>" last (so the path may hold any character) when a
// folder stands in the way.

import { backendErrorText, translate, translateBackendError } from './translate';

const causeKeys: Readonly<Record<string, string>> = {
  noSpace: 'vaultSave.cause.noSpace',
  readOnly: 'vaultSave.cause.readOnly',
  folder: 'vaultSave.cause.folder',
};

const causeMark = '|cause=';
const pathMark = '|path=';

/** The translated cause of a failed save; error keys and unknown texts as translateBackendError gives them. */
export function saveFailureText(error: unknown): string {
  const raw = backendErrorText(error);
  const at = raw === null || raw.startsWith('error.') ? -1 : raw.indexOf(causeMark);
  if (raw === null || at < 0) return translateBackendError(error);
  const rest = raw.slice(at + causeMark.length);
  const end = rest.indexOf('|');
  const key = causeKeys[end < 0 ? rest : rest.slice(0, end)];
  if (key === undefined) return translateBackendError(error);
  const pathAt = rest.indexOf(pathMark);
  return translate(key, { path: pathAt < 0 ? '' : rest.slice(pathAt + pathMark.length) });
}
