import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import type { FakeInvoke } from './testing/fake-invoke';

const fake = vi.hoisted(() => ({ current: null as FakeInvoke | null }));
vi.mock('./lib/ipc', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.current!.invoke(cmd, args),
  listen: (event: string, h: never) => (fake.current ? fake.current.listen(event, h) : Promise.resolve(async () => {})),
}));

import { FakeInvoke as Fake } from './testing/fake-invoke';
import { button, cleanup, click, render } from './testing/screen';
import { navStore, type Screen } from './stores/nav';
import { vaultStore } from './stores/vault';
import AppRoot from './AppRoot.svelte';

let native: Fake;

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  native.on('vault_exists', () => true).on('biometric_enrolled', () => false);
  navStore.go('splash', null, { replace: true });
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function mountRoot() {
  const root = render(AppRoot);
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
  return root;
}

const gate = (root: HTMLElement) => root.querySelector<HTMLDialogElement>('dialog[role="alertdialog"]');

describe('AppRoot screens', () => {
  it.each<[Screen, string]>([
    ['splash', '.screen.splash'],
    ['onboarding', '.screen.onboarding'],
    ['login', '.screen.login'],
    ['home', '.screen.unlocked-view'],
  ])('%s shows %s', async (screen, selector) => {
    native.hold('vault_exists');
    navStore.go(screen, null, { replace: true });
    const root = await mountRoot();
    expect(root.querySelectorAll('.screen')).toHaveLength(1);
    expect(root.querySelector(selector)).not.toBeNull();
  });

  it('a screen not built yet shows nothing', async () => {
    navStore.go('list', null, { replace: true });
    const root = await mountRoot();
    expect(root.querySelector('.screen')).toBeNull();
  });

  it('the splash hands over to the login screen after 700 ms', async () => {
    const root = await mountRoot();
    await vi.advanceTimersByTimeAsync(700);
    flushSync();
    expect(root.querySelector('.screen.login')).not.toBeNull();
    expect(root.querySelector('.screen.splash')).toBeNull();
  });

  it('the unlocked view shows the counts and its Lock button locks back to login', async () => {
    native.on('vault_unlock', () => ({
      payload: { entries: [{ id: 'a', name: 'A', securityQuestions: [], customFields: [] }], notes: [], settings: {} },
      kdfUpgraded: false,
    }));
    await vaultStore.unlock('pw');
    navStore.go('home', null, { replace: true });
    const root = await mountRoot();
    expect(root.querySelector('.counts')!.textContent!.trim()).toBe('1 entries · 0 notes');
    click(button(root, 'Lock vault'));
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(native.of('vault_lock')).toHaveLength(1);
    expect(vaultStore.unlocked).toBe(false);
    expect(navStore.screen).toBe('login');
  });
});

describe('AppRoot placeholders', () => {
  it.each<[Screen, string]>([
    ['settings', 'Settings'],
    ['notes', 'Secret notes'],
    ['new-note', 'New secret note'],
  ])('%s shows its title and Back, which steps back', async (screen, title) => {
    navStore.go('home', null, { replace: true });
    navStore.go(screen);
    const root = await mountRoot();
    expect(root.querySelectorAll('.screen')).toHaveLength(1);
    expect(root.querySelector('.screen.placeholder h1')!.textContent).toBe(title);
    click(button(root, 'Back'));
    await vi.advanceTimersByTimeAsync(0);
    expect(navStore.screen).toBe('home');
  });
});

describe('AppRoot instance-lock gate', () => {
  it.each([
    // answer of instance_lock_acquired → gate shown, console line
    [true, false, null],
    [false, true, null],
    ['error:boom', false, 'instance_lock_acquired failed:'],
  ])('answer %s → gate %s', async (answer, shown, line) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    if (typeof answer === 'string') native.fail('instance_lock_acquired', answer.slice(6));
    else native.on('instance_lock_acquired', () => answer);
    const root = await mountRoot();
    expect(gate(root) !== null).toBe(shown);
    if (shown) expect(gate(root)!.textContent).toContain('Kelvo is already open');
    expect(error.mock.calls.map((c) => c[0])).toEqual(line ? [line] : []);
  });

  it('stays open on Escape and backdrop clicks, and Retry hides it once the lock is free', async () => {
    native.on('instance_lock_acquired', () => false);
    const root = await mountRoot();
    const dialog = gate(root)!;
    dialog.dispatchEvent(new Event('cancel', { cancelable: true }));
    click(dialog);
    flushSync();
    expect(gate(root)).not.toBeNull();

    native.hold('instance_lock_acquired');
    click(button(dialog, 'Retry'));
    expect(button(dialog, 'Checking…').disabled).toBe(true);
    // A second press while checking asks nothing more.
    click(button(dialog, 'Checking…'));
    expect(native.open('instance_lock_acquired')).toHaveLength(1);
    native.open('instance_lock_acquired')[0].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(gate(root)).toBeNull();
    expect(native.of('instance_lock_acquired')).toHaveLength(2);
  });

  it('the splash routing still runs behind the gate', async () => {
    native.on('instance_lock_acquired', () => false);
    const root = await mountRoot();
    await vi.advanceTimersByTimeAsync(700);
    flushSync();
    expect(navStore.screen).toBe('login');
    expect(gate(root)).not.toBeNull();
  });
});
