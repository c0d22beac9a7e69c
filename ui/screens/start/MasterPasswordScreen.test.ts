import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';
// Steps back directly, without a window history in between.
vi.mock('../../stores/nav.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/nav.svelte')>();
  return { ...real, navStore: new real.NavStore(null) };
});

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { cleanup, click, press, render, type } from '../../testing/screen';
import { unlockWith } from '../../testing/unlock';
import { strengthReady, useStrengthLoader, type Estimator } from '../../lib/strength/strength';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { newVaultPayload } from '../../lib/model/vault';
import MasterPasswordScreen from './MasterPasswordScreen.svelte';

let native: Fake;

const SCORE_1 = 'abc';
const SCORE_2 = 'Tr0ub4dor';
const SCORE_3 = 'mellow-Kite-47';
const STRONG = 'Zq8!vR2#pL'; // score 4

const SAME = 'New password must be different from the current one';
const WEAK = 'New password must reach Fair strength or above';
const MISMATCH = 'New password and confirmation do not match';
const INCORRECT = 'The current master password is incorrect.';

beforeAll(() => strengthReady(), 30_000);

beforeEach(async () => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  native.on('vault_change_password', () => null);
  await unlockWith(native, newVaultPayload());
  navStore.go('settings', null, { replace: true });
  navStore.go('master');
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// The estimate follows the keystroke's frame; a hidden test page draws none, so its fallback fires.
async function settle(ms = 150) {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
}

function open() {
  const root = render(MasterPasswordScreen);
  const field = (id: 'current' | 'new' | 'confirm') => root.querySelector<HTMLInputElement>(`#master-${id}`)!;
  const submit = () => root.querySelector<HTMLButtonElement>('button[type="submit"]')!;
  const message = () => root.querySelector('.error-row')?.textContent?.trim() ?? null;
  async function fill(current: string, next: string, confirm: string) {
    type(field('current'), current);
    type(field('new'), next);
    type(field('confirm'), confirm);
    await settle();
  }
  return { root, field, submit, message, fill };
}

const questions = () => native.of('shell:dialog|message');

describe('MasterPasswordScreen rules as the user types', () => {
  it.each([
    // current, new, confirmation → message, strength label, button enabled
    ['', '', '', null, null, false],
    ['old secret', '', '', null, null, false],
    [STRONG, STRONG, STRONG, SAME, 'STRONG', false],
    ['old secret', SCORE_1, SCORE_1, WEAK, 'VERY WEAK', false],
    ['old secret', SCORE_2, 'other', WEAK, 'WEAK', false],
    ['old secret', SCORE_3, SCORE_3 + '!', MISMATCH, 'FAIR', false],
    ['old secret', SCORE_3, SCORE_3, null, 'FAIR', true],
    ['old secret', STRONG, '', null, 'STRONG', false],
    ['', STRONG, STRONG, null, 'STRONG', false],
  ])('%j / %j / %j → %j, %j, enabled %s', async (current, next, confirm, message, label, enabled) => {
    const form = open();
    await form.fill(current, next, confirm);
    expect(form.message()).toBe(message);
    expect(form.root.querySelector('.strength-label')?.textContent ?? null).toBe(label);
    expect(form.root.querySelector('.strength-dots') !== null).toBe(next !== '');
    expect(form.submit().disabled).toBe(!enabled);
    expect(form.submit().textContent!.trim()).toBe('Update master password');
  });

  it('every field keeps its text masked until its eye is pressed', async () => {
    const form = open();
    await form.fill('a', 'b', 'c');
    const types = () => (['current', 'new', 'confirm'] as const).map((id) => form.field(id).type);
    expect(types()).toEqual(['password', 'password', 'password']);
    click(form.root.querySelector('[aria-label="Show new password"]'));
    expect(types()).toEqual(['password', 'text', 'password']);
    click(form.root.querySelector('[aria-label="Show current password"]'));
    click(form.root.querySelector('[aria-label="Show confirmation"]'));
    expect(types()).toEqual(['text', 'text', 'text']);
    click(form.root.querySelector('[aria-label="Hide new password"]'));
    expect(types()).toEqual(['text', 'password', 'text']);
  });
});

describe('MasterPasswordScreen submitting', () => {
  it.each([
    ['error.vault.incorrectCurrentPassword', INCORRECT],
    ['error.vault.passwordTooShort', 'The master password must be at least 8 characters long.'],
  ])('a refusal %s shows %j and keeps it until the next attempt starts', async (refusal, shown) => {
    native.fail('vault_change_password', refusal);
    const form = open();
    await form.fill('wrong', SCORE_3, SCORE_3);
    click(form.submit());
    await settle(0);
    expect(form.message()).toBe(shown);
    expect([form.field('current').value, form.field('new').value, form.field('confirm').value]).toEqual(['wrong', SCORE_3, SCORE_3]);
    expect(form.submit().disabled).toBe(false);

    // Correcting a field, or breaking a rule, leaves the error in place.
    await form.fill('right', SCORE_3, SCORE_3 + '!');
    expect(form.message()).toBe(shown);
    await form.fill('right', SCORE_3, SCORE_3);
    expect(form.message()).toBe(shown);

    native.hold('vault_change_password');
    click(form.submit());
    await settle(0);
    expect(form.message()).toBeNull();
    expect(form.submit().textContent!.trim()).toBe('Working…');
    expect(form.submit().disabled).toBe(true);
    expect(native.of('vault_change_password').map((c) => [c.args.current, c.args.next])).toEqual([
      ['wrong', SCORE_3],
      ['right', SCORE_3],
    ]);
    native.open('vault_change_password')[0].resolve(null);
    await settle(0);
    expect(form.submit().textContent!.trim()).toBe('Updated');
  });

  it('success reads "Updated", shows the toast and steps back after 1,100 ms without asking', async () => {
    const form = open();
    await form.fill('old secret', STRONG, STRONG);
    click(form.submit());
    await settle(0);
    expect(form.submit().textContent!.trim()).toBe('Updated');
    expect(form.submit().disabled).toBe(true);
    const toast = form.root.querySelector('[role="status"]')!;
    expect(toast.getAttribute('aria-live')).toBe('polite');
    expect(toast.textContent!.trim()).toBe('Master password updated');
    await settle(1_099);
    expect(navStore.screen).toBe('master');
    await settle(1);
    expect(navStore.screen).toBe('settings');
    expect(questions()).toEqual([]);
    expect(native.of('vault_change_password')).toHaveLength(1);
  });

  it('a step back taken before the 1,100 ms is not repeated by the timer', async () => {
    const form = open();
    await form.fill('old secret', STRONG, STRONG);
    click(form.submit());
    await settle(0);
    expect(await navStore.back()).toBe(true);
    expect(questions()).toEqual([]);
    await settle(2_000);
    expect(navStore.screen).toBe('settings');
  });

  it.each(['current', 'new', 'confirm'] as const)('Enter in the %s field sends a submittable form, and only that', async (id) => {
    const form = open();
    await form.fill('old secret', STRONG, STRONG + 'x');
    press(form.field(id), 'Enter');
    await settle(0);
    expect(native.of('vault_change_password')).toHaveLength(0);
    await form.fill('old secret', STRONG, STRONG);
    press(form.field(id), 'Enter');
    press(form.field(id), 'Enter');
    await settle(0);
    expect(native.of('vault_change_password')).toHaveLength(1);
  });
});

describe('MasterPasswordScreen back guard', () => {
  it.each([
    // filled field, answer → screen after Back
    ['current', 'Keep editing', 'master'],
    ['new', 'Keep editing', 'master'],
    ['confirm', 'Discard', 'settings'],
  ] as const)('with the %s field filled Back asks; %j → %s', async (id, answer, screen) => {
    native.on('shell:dialog|message', () => answer);
    const form = open();
    type(form.field(id), 'typed');
    click(form.root.querySelector('.nav-back'));
    await settle(0);
    expect(questions().map((c) => c.args)).toEqual([
      {
        message: 'Discard the password change?',
        title: 'Unsaved changes',
        kind: 'warning',
        buttons: { ok: 'Discard', cancel: 'Keep editing' },
      },
    ]);
    expect(navStore.screen).toBe(screen);
    if (screen === 'master') expect(form.field(id).value).toBe('typed');
  });

  it('with all three fields empty Back leaves at once', async () => {
    const form = open();
    type(form.field('new'), 'typed');
    type(form.field('new'), '');
    click(form.root.querySelector('.nav-back'));
    await settle(0);
    expect(questions()).toEqual([]);
    expect(navStore.screen).toBe('settings');
  });

  it('a failing question keeps the form', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    native.fail('shell:dialog|message', 'dialog broke');
    const form = open();
    type(form.field('current'), 'typed');
    expect(await navStore.back()).toBe(false);
    expect(navStore.screen).toBe('master');
  });

  it('the guard is gone once the form is unmounted', async () => {
    const form = open();
    type(form.field('current'), 'typed');
    cleanup();
    navStore.go('home');
    expect(await navStore.back()).toBe(true);
    expect(questions()).toEqual([]);
  });
});

describe('MasterPasswordScreen and the generator', () => {
  it('a generated password fills and reveals both new fields; leaving the generator asks nothing', async () => {
    const form = open();
    type(form.field('current'), 'old secret');
    click(form.root.querySelector('button.generate'));
    expect([navStore.screen, navStore.previousScreen]).toEqual(['gen', 'master']);
    navStore.onPickPassword!('q7#Vk2!mZp9@Lw4$');
    expect(await navStore.back()).toBe(true);
    flushSync();
    await settle();
    expect(questions()).toEqual([]);
    expect(navStore.screen).toBe('master');
    expect([form.field('new').value, form.field('confirm').value]).toEqual(['q7#Vk2!mZp9@Lw4$', 'q7#Vk2!mZp9@Lw4$']);
    expect([form.field('current').type, form.field('new').type, form.field('confirm').type]).toEqual(['password', 'text', 'text']);
    expect(form.field('current').value).toBe('old secret');
    expect(form.submit().disabled).toBe(false);
  });
});

describe('MasterPasswordScreen before the estimator is in place', () => {
  it('calls nothing weak and sends nothing until the new password has an estimate', async () => {
    let build!: (e: Estimator) => void;
    const restore = useStrengthLoader({ build: () => new Promise<Estimator>((resolve) => (build = resolve)) });
    try {
      const form = open();
      await form.fill('old secret', SCORE_1, SCORE_1);
      expect(form.root.querySelector('.strength-label')!.textContent).toBe('CHECKING STRENGTH…');
      expect(form.message()).toBeNull();
      expect(form.submit().disabled).toBe(true);
      press(form.field('confirm'), 'Enter');
      await settle(0);
      expect(native.of('vault_change_password')).toHaveLength(0);

      // Estimated as one brute-force stretch: three lower-case letters are very weak.
      build({ check: (password) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] }) });
      await settle();
      expect(form.root.querySelector('.strength-label')!.textContent).toBe('VERY WEAK');
      expect(form.message()).toBe(WEAK);
      expect(form.submit().disabled).toBe(true);
    } finally {
      restore();
      await strengthReady();
    }
  });
});
