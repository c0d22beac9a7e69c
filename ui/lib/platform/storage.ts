// The web view's local storage, or nothing where it is missing or refused
// (a sandboxed page throws on access).
export function browserStorage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}
