// The settings screens' tests: a fake shell and clipboard, stand-ins for the
// biometric bridge, the lock and the update check, an unlocked vault with two
// categories, and both layouts to mount. Imported by each test file before
// anything that loads the stores, so the stand-ins are in place first.
import { afterEach, beforeEach, vi } from 'vitest';
import type { FakeInvoke } from './fake-invoke';
import type { AppUpdate } from '../stores/update.svelte';

const fake = vi.hoisted(() => ({ current: null as FakeInvoke | null }));
const lockCalls = vi.hoisted(() => ({ next: null as null | (() => Promise<boolean>), count: 0 }));
const updates = vi.hoisted(() => ({
  check: null as null | (() => Promise<AppUpdate | null>),
  open: null as null | ((url: string) => Promise<void>),
}));
const bio = vi.hoisted(() => ({
  available: false,
  enrolled: false,
  enrollFails: null as unknown,
  held: null as null | (() => void),
}));
vi.mock('../lib/platform/biometric', () => ({
  biometricAvailable: async () => bio.available,
  biometricEnrollment: async () => ({ kind: bio.enrolled ? 'enrolled' : 'notEnrolled' }),
  biometricEnroll: async () => {
    if (bio.held) await new Promise<void>((resolve) => (bio.held = resolve));
    if (bio.enrollFails !== null) throw bio.enrollFails;
    bio.enrolled = true;
  },
  biometricDisable: async () => {
    bio.enrolled = false;
  },
}));
// What the stand-ins answer with; each test sets them, the set-up resets them.
export { bio, lockCalls, updates };
vi.mock('../lib/platform/ipc', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.current!.invoke(cmd, args),
  listen: (event: string, h: never) => (fake.current ? fake.current.listen(event, h) : Promise.resolve(async () => {})),
}));
vi.mock('../stores/nav.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../stores/nav.svelte')>();
  return { ...real, navStore: new real.NavStore(null) };
});
vi.mock('../stores/lock', async (importOriginal) => {
  const real = await importOriginal<typeof import('../stores/lock')>();
  return {
    ...real,
    lockVaultNow: () => {
      lockCalls.count++;
      return lockCalls.next ? lockCalls.next() : Promise.resolve(true);
    },
  };
});
vi.mock('../stores/update.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../stores/update.svelte')>();
  return {
    ...real,
    updateStore: new real.UpdateStore({
      supported: () => true,
      storage: null,
      check: () => (updates.check ? updates.check() : Promise.resolve(null)),
      open: (url) => (updates.open ? updates.open(url) : Promise.resolve()),
    }),
  };
});

import { flushSync, type Component } from 'svelte';
import SettingsPane from '../desktop/SettingsPane.svelte';
import { configureClipboard, resetClipboardForTests } from '../lib/platform/clipboard';
import type { Entry } from '../lib/model/records';
import { newVaultPayload, type VaultSettings } from '../lib/model/vault';
import { useStrengthLoader, type Estimator } from '../lib/strength/strength';
import SettingsScreen from '../screens/settings/SettingsScreen.svelte';
import { FakeClipboard } from './fake-clipboard';
import { FakeInvoke as Fake } from './fake-invoke';
import { cleanup, render } from './screen';
import { biometricPreference } from '../stores/biometric.svelte';
import { navStore } from '../stores/nav.svelte';
import { settingsFacade } from '../stores/settings.svelte';
import { vaultStore } from '../stores/vault.svelte';

export let native: Fake;
export let board: FakeClipboard;
let restoreLoader: () => void;
export const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
export const row = (root: ParentNode, key: string) => root.querySelector<HTMLElement>(`[data-settings-row="${key}"]`)!;
export const sub = (root: ParentNode, key: string) => text(row(root, key).querySelector('.srow-sub, .sub'));
export const toggle = (root: ParentNode, key: string) => row(root, key).querySelector<HTMLElement>('[role="switch"]')!;
export const action = (root: ParentNode, key: string) => root.querySelector<HTMLButtonElement>(`[data-settings-action="${key}"]`)!;

// Scores the whole text as one brute-force stretch: the score follows from alphabet and length.
export const STRONG = 'Zq8!vR2#pL';
export const WEAK = 'abcdefgh';

export const settle = async () => {
  for (let i = 0; i < 10; i++) {
    await vi.advanceTimersByTimeAsync(20);
    flushSync();
  }
};

export async function open(
  entries: Entry[] = [],
  settings: Partial<VaultSettings> = {},
  masterPasswordChangedAt: number | null = null,
): Promise<void> {
  const payload = newVaultPayload();
  payload.entries = entries;
  payload.settings = {
    ...payload.settings,
    checkBreaches: false,
    categories: [
      { id: 'c1', label: 'Work', color: 'cat-red' },
      { id: 'c2', label: 'Home', color: 'cat-blue' },
    ],
    ...settings,
  };
  payload.masterPasswordChangedAt = masterPasswordChangedAt;
  native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
  native.on('biometric_enrolled', () => false);
  native.on('biometric_available', () => false);
  native.on('shell:app|version', () => '0.1.16');
  await vaultStore.unlock('master');
  await vi.advanceTimersByTimeAsync(0);
  navStore.go('home', null, { replace: true });
  navStore.go('settings');
}

/** Registers the per-test set-up and clean-up; each test file calls it once. */
export function useSettingsHarness(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 2, 5, 12, 0));
    native = new Fake();
    fake.current = native;
    lockCalls.next = null;
    lockCalls.count = 0;
    updates.check = null;
    updates.open = null;
    Object.assign(bio, { available: false, enrolled: false, enrollFails: null, held: null });
    // The device's intent outlives a test (module state and local storage):
    // one that stops early must not leave the next one's switch on.
    biometricPreference.clear();
    board = new FakeClipboard();
    resetClipboardForTests();
    configureClipboard({ clipboard: () => board, clearClipboard: () => vaultStore.unlocked && settingsFacade.clearClipboard });
    const estimator: Estimator = {
      check: (password) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] }),
    };
    restoreLoader = useStrengthLoader({ build: () => Promise.resolve(estimator) });
  });

  afterEach(async () => {
    cleanup();
    if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
    flushSync();
    restoreLoader();
    resetClipboardForTests();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}

export const layouts: [string, Component<{ onOpenAudit: () => void }> | Component][] = [
  ['full screen', SettingsScreen],
  ['desktop pane', SettingsPane],
];
export async function mount(c: (typeof layouts)[number][1], onOpenAudit: () => void = () => {}): Promise<HTMLElement> {
  const root = render(c as Component<{ onOpenAudit: () => void }>, { onOpenAudit });
  await settle();
  return root;
}
