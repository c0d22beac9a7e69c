// A window's session history as the navigation store sees it: pushState adds an
// entry (dropping forward ones), back() moves one entry back and fires popstate
// later, as a browser does.

import type { NavWindow } from '../stores/nav.svelte';

export class FakeHistoryWindow implements NavWindow {
  entries: unknown[] = [null];
  index = 0;
  backCalls = 0;
  private listeners: Array<() => void> = [];

  readonly history = {
    pushState: (state: unknown) => {
      this.entries = [...this.entries.slice(0, this.index + 1), state];
      this.index = this.entries.length - 1;
    },
    back: () => {
      this.backCalls++;
      if (this.index === 0) return;
      this.index--;
      setTimeout(() => this.fire(), 0);
    },
  };

  addEventListener(_type: 'popstate', listener: () => void): void {
    this.listeners.push(listener);
  }

  /** The system back gesture. */
  gestureBack(): void {
    this.history.back();
  }

  get length(): number {
    return this.entries.length;
  }

  private fire(): void {
    for (const l of this.listeners) l();
  }
}

/** Lets pending timers and the promise chains after them run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}
