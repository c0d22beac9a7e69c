// The create form while the strength estimator is still loading, or failed to.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { button, cleanup, click, press, render, type } from '../../testing/screen';
import { strengthRetryDelaysMs, useStrengthLoader, type Estimator } from '../../lib/strength/strength';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import LoginScreen from './LoginScreen.svelte';

// One brute-force stretch: 10 characters of all four groups score 4.
const bruteForce: Estimator = { check: (password) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] }) };
const STRONG = 'Zq8!vR2#pL';

let native: Fake;
let builds: Array<{ resolve(e: Estimator): void; reject(e: unknown): void }>;
let restoreLoader: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  native = new Fake();
  fake.current = native;
  native.on('vault_exists', () => false);
  native.on('vault_create', (args) => args.data);
  navStore.go('login', null, { replace: true });
  builds = [];
  // Pauses between tries run on the test's fake timers.
  restoreLoader = useStrengthLoader({ build: () => new Promise((resolve, reject) => builds.push({ resolve, reject })) });
});

afterEach(async () => {
  cleanup();
  restoreLoader();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function settle(ms = 150) {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
}

async function typedForm() {
  const root = render(LoginScreen);
  await settle(0);
  type(root.querySelector('#login-new'), STRONG);
  type(root.querySelector('#login-confirm'), STRONG);
  await settle();
  return root;
}

const row = (root: HTMLElement) => root.querySelector('.strength-row')!;
const submitButton = (root: HTMLElement) => root.querySelector<HTMLButtonElement>('button[type="submit"]')!;

describe('LoginScreen create mode before the estimator is in place', () => {
  it('says it is estimating, and neither the button nor Enter creates on a guess', async () => {
    const root = await typedForm();
    expect(builds.length).toBeGreaterThan(0);
    expect(row(root).textContent!.trim()).toBe('CHECKING STRENGTH…');
    // No meter with a made-up score meanwhile.
    expect(row(root).querySelector('[role="img"]')).toBeNull();
    expect(submitButton(root).disabled).toBe(true);
    press(root.querySelector('#login-confirm'), 'Enter');
    await settle(0);
    expect(native.of('vault_create')).toHaveLength(0);

    for (const b of builds) b.resolve(bruteForce);
    await settle();
    expect(root.querySelector('.strength-label')!.textContent).toBe('STRONG');
    expect(submitButton(root).disabled).toBe(false);
    press(root.querySelector('#login-confirm'), 'Enter');
    await settle(0);
    expect(native.of('vault_create')).toHaveLength(1);
    expect(navStore.screen).toBe('home');
  });

  it('keeps trying a failed load, then says it failed and offers to try again', async () => {
    const root = await typedForm();
    for (const ms of strengthRetryDelaysMs) {
      builds.at(-1)!.reject(new Error('chunk failed'));
      await settle(ms - 1);
      expect(row(root).textContent!.trim()).toBe('CHECKING STRENGTH…');
      await settle(1);
    }
    builds.at(-1)!.reject(new Error('chunk failed'));
    await settle(0);
    expect(builds).toHaveLength(strengthRetryDelaysMs.length + 1);
    expect(row(root).querySelector('[role="alert"]')!.textContent).toBe("COULDN'T LOAD THE STRENGTH CHECK");
    expect(submitButton(root).disabled).toBe(true);

    click(button(row(root), 'Try again'));
    await settle(0);
    expect(builds).toHaveLength(strengthRetryDelaysMs.length + 2);
    expect(row(root).textContent!.trim()).toBe('CHECKING STRENGTH…');
    builds.at(-1)!.resolve(bruteForce);
    await settle();
    expect(root.querySelector('.strength-label')!.textContent).toBe('STRONG');
    expect(submitButton(root).disabled).toBe(false);
  });
});
