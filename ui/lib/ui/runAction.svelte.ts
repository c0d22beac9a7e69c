// One action at a time for a dialog: while it runs the dialog is busy, and a
// failure stays in the dialog as text (the caller says how an error reads).

export class ActionRunner {
  busy = $state(false);
  error = $state('');
  readonly #describe: (e: unknown) => string;

  constructor(describe: (e: unknown) => string) {
    this.#describe = describe;
  }

  /** Runs `action` unless one is running already; never rejects. */
  async run(action: () => Promise<void>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.error = '';
    try {
      await action();
    } catch (e) {
      this.error = this.#describe(e);
    } finally {
      this.busy = false;
    }
  }

  /** Back to idle with no error, as for a fresh opening. */
  reset(): void {
    this.busy = false;
    this.error = '';
  }
}
