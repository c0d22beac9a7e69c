// The native side answers a command it registers but has not built yet with
// "command NAME is not built yet". Callers treat that as "service absent"
// and stay quiet instead of warning on every call.

const notBuilt = /^command \S+ is not built yet$/;

export function isNotBuiltYet(error: unknown): boolean {
  return typeof error === 'string' && notBuilt.test(error);
}
