// Enter and Space act on a focused element drawn as a button but not one.
export function activate(event: KeyboardEvent, run: () => void): void {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  event.preventDefault();
  run();
}
