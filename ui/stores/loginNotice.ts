// An error the login screen must show although the page that met it is gone:
// a lock loads the page afresh, so the key (never any contents) waits in the
// web view's session storage and is shown once by the next login screen.

const storageKey = 'kelvo.loginError';

function storage(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

export function keepLoginError(errorKey: string): void {
  try {
    storage()?.setItem(storageKey, errorKey);
  } catch {
    // Without storage the fresh page starts blank, as before.
  }
}

/** The kept error key, removed as it is read; null when none waits. */
export function takeLoginError(): string | null {
  try {
    const s = storage();
    const kept = s?.getItem(storageKey) ?? null;
    s?.removeItem(storageKey);
    return kept;
  } catch {
    return null;
  }
}
