// Whether a newer version of the program is published. Checked once per
// program start and again when the settings ask; nothing is kept on disk.
// The page is loaded afresh at every lock, so what must outlive it (checked,
// the answer, "Later") lives in the web view's session storage, which ends
// with the program.

import { invoke } from '../lib/platform/ipc';
import { isIos, isLinux } from '../lib/platform/platform';
import { openUrl } from '../lib/platform/shell';
import { languageStore } from './language.svelte';

export interface AppUpdate {
  latestVersion: string;
  storeUrl: string;
}

export interface UpdateEnv {
  check?: (locale: string) => Promise<AppUpdate | null>;
  open?: (url: string) => Promise<void>;
  locale?: () => string;
  supported?: () => boolean;
  /** Where the state of this program start is kept; none keeps it in this page only. */
  storage?: UpdateStorage | null;
}

export type UpdateStorage = Pick<Storage, 'getItem' | 'setItem'>;

const launchedKey = 'kelvo.updateLaunched';
const dismissedKey = 'kelvo.updateDismissed';
const answerKey = 'kelvo.updateAnswer';

function sessionStore(): UpdateStorage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

export class UpdateStore {
  #available = $state.raw<AppUpdate | null>(null);
  #checking = $state(false);
  #checked = $state(false);
  #errored = $state(false);
  #openFailed = $state(false);
  #dismissed = $state(false);
  #launched = false;
  #env: Required<UpdateEnv>;

  constructor(env: UpdateEnv = {}) {
    this.#env = {
      check: (locale) => invoke<AppUpdate | null>('check_app_update', { locale }),
      open: openUrl,
      locale: () => languageStore.lang,
      supported: () => isLinux() || isIos(),
      storage: sessionStore(),
      ...env,
    };
    this.#launched = this.#read(launchedKey) === '1';
    this.#dismissed = this.#read(dismissedKey) === '1';
    const kept = this.#read(answerKey);
    if (kept !== null) {
      try {
        this.#available = validUpdate(JSON.parse(kept));
        this.#checked = true;
      } catch {
        // Unreadable: as if never answered.
      }
    }
  }

  #read(key: string): string | null {
    try {
      return this.#env.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  #write(key: string, value: string): void {
    try {
      this.#env.storage?.setItem(key, value);
    } catch {
      // Kept in this page only.
    }
  }

  get available(): AppUpdate | null {
    return this.#available;
  }
  get checking(): boolean {
    return this.#checking;
  }
  get checked(): boolean {
    return this.#checked;
  }
  get errored(): boolean {
    return this.#errored;
  }
  get openFailed(): boolean {
    return this.#openFailed;
  }
  get supported(): boolean {
    return this.#env.supported();
  }
  get showBanner(): boolean {
    return this.supported && this.#available !== null && !this.#dismissed;
  }

  /** Callers need not wait: the state says how it went. */
  async check(): Promise<void> {
    if (!this.supported || this.#checking) return;
    this.#checking = true;
    this.#errored = false;
    try {
      this.#available = validUpdate(await this.#env.check(this.#env.locale()));
      this.#write(answerKey, JSON.stringify(this.#available));
    } catch {
      // The error text is never shown; an earlier answer stays.
      this.#errored = true;
    } finally {
      this.#checking = false;
      this.#checked = true;
    }
  }

  checkOnLaunch(): void {
    if (!this.supported || this.#launched) return;
    this.#launched = true;
    this.#write(launchedKey, '1');
    void this.check();
  }

  /** Hides both banners until the program starts again. */
  dismiss(): void {
    this.#dismissed = true;
    this.#write(dismissedKey, '1');
  }

  async openStore(): Promise<void> {
    const update = this.#available;
    if (update === null) return;
    this.#openFailed = false;
    try {
      await this.#env.open(update.storeUrl);
    } catch {
      this.#openFailed = true;
    }
  }
}

// Anything but {latestVersion, storeUrl} as texts reads as "no update".
function validUpdate(reply: unknown): AppUpdate | null {
  if (reply === null || typeof reply !== 'object') return null;
  const { latestVersion, storeUrl } = reply as Partial<AppUpdate>;
  return typeof latestVersion === 'string' && typeof storeUrl === 'string' ? { latestVersion, storeUrl } : null;
}

export const updateStore = new UpdateStore();
