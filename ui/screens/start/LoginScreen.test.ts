import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { button, cleanup, click, press, render, type } from '../../testing/screen';
import { strengthReady } from '../../lib/strength/strength';
import { languageStore } from '../../stores/language.svelte';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import LoginScreen from './LoginScreen.svelte';

let native: Fake;

const WEAK = 'abc'; // score 1
const SCORE_2 = 'Tr0ub4dor';
const SCORE_3 = 'mellow-Kite-47';
const STRONG = 'Zq8!vR2#pL'; // score 4

beforeAll(() => strengthReady());

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  native.on('biometric_enrolled', () => false);
  navStore.go('login', null, { replace: true });
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function open(exists: boolean | 'fail') {
  if (exists === 'fail') native.fail('vault_exists', 'read: denied');
  else native.on('vault_exists', () => exists);
  const root = render(LoginScreen);
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
  return root;
}

// The estimate follows the keystroke's frame; a hidden test page draws none, so its fallback fires.
async function settle() {
  await vi.advanceTimersByTimeAsync(150);
  flushSync();
}

const submitButton = (root: HTMLElement) => root.querySelector<HTMLButtonElement>('button[type="submit"]')!;

describe('LoginScreen modes', () => {
  it('shows the checking line until the vault is known', () => {
    native.hold('vault_exists');
    const root = render(LoginScreen);
    expect(root.textContent).toContain('CHECKING VAULT…');
    expect(root.querySelector('.screen.login')).not.toBeNull();
  });

  it.each([
    // answer of vault_exists → texts present, texts absent
    [false, ['Set your master password.', 'Create vault', 'Back', 'Generate a strong password'], ['FORGOT MASTER PASSWORD?']],
    ['fail', ['Set your master password.', 'Create vault'], ['FORGOT MASTER PASSWORD?']],
    [true, ['Unlock your vault.', 'Unlock', 'FORGOT MASTER PASSWORD?'], ['Create vault', 'Generate a strong password']],
  ] as const)('vault_exists %s', async (exists, present, absent) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const root = await open(exists);
    for (const t of present) expect(root.textContent).toContain(t);
    for (const t of absent) expect(root.textContent).not.toContain(t);
    expect(error.mock.calls.map((c) => c[0])).toEqual(exists === 'fail' ? ['vault_exists failed'] : []);
    // This platform never has biometrics enrolled.
    expect(root.textContent).not.toContain('Use biometric unlock');
    expect(root.querySelector('.bio, .divider')).toBeNull();
  });

  it('the back-to-setup pill returns to the first-run screen', async () => {
    const root = await open(false);
    click(root.querySelector('[aria-label="Back to setup options"]'));
    expect(navStore.screen).toBe('onboarding');
  });
});

describe('LoginScreen create mode', () => {
  it.each([
    // password, confirmation, strength label, enabled
    [WEAK, WEAK, 'WEAK', false],
    [SCORE_2, SCORE_2, 'WEAK', false],
    [SCORE_3, SCORE_3, 'FAIR', true],
    [SCORE_3, SCORE_3.slice(0, -1) + '8', 'FAIR', false],
    [STRONG, STRONG, 'STRONG', true],
    [STRONG, '', 'STRONG', false],
  ])('%s / %s → %s, enabled %s', async (pw, confirm, label, enabled) => {
    const root = await open(false);
    type(root.querySelector('#login-new'), pw);
    type(root.querySelector('#login-confirm'), confirm);
    await settle();
    expect(root.querySelector('.strength-label')!.textContent).toBe(label);
    expect(submitButton(root).disabled).toBe(!enabled);
  });

  it.each([
    // new password, confirmation → why Create vault waits, shown where the error row goes
    [WEAK, WEAK, 'Too weak: a vault needs at least a fair password.'],
    [SCORE_2, SCORE_2, 'Too weak: a vault needs at least a fair password.'],
    [STRONG, STRONG + 'x', "The two passwords don't match."],
    [SCORE_3, 'mellow', "The two passwords don't match."],
    [STRONG, '', null],
    [STRONG, STRONG, null],
  ])('%s / %s tells why the button waits: %s', async (pw, confirm, reason) => {
    const root = await open(false);
    type(root.querySelector('#login-new'), pw);
    type(root.querySelector('#login-confirm'), confirm);
    await settle();
    expect(root.querySelector('.form > .error-row')?.textContent?.trim() ?? null).toBe(reason);
    expect(submitButton(root).disabled).toBe(reason !== null || confirm === '');
  });

  it('shows no strength row for an empty password', async () => {
    const root = await open(false);
    expect(root.querySelector('.strength-row')).toBeNull();
    expect(submitButton(root).disabled).toBe(true);
  });

  it.each([
    [STRONG, STRONG, 1],
    [WEAK, WEAK, 0],
    [STRONG, STRONG + 'x', 0],
  ])('Enter in the confirmation (%s / %s) creates %i vault(s)', async (pw, confirm, creates) => {
    native.on('vault_create', (args) => args.data);
    const root = await open(false);
    type(root.querySelector('#login-new'), pw);
    type(root.querySelector('#login-confirm'), confirm);
    press(root.querySelector('#login-confirm'), 'Enter');
    await vi.advanceTimersByTimeAsync(0);
    expect(native.of('vault_create')).toHaveLength(creates);
    expect(navStore.screen).toBe(creates ? 'home' : 'login');
  });

  it('a score from an earlier text never lets a weaker one through', async () => {
    native.on('vault_create', (args) => args.data);
    const root = await open(false);
    type(root.querySelector('#login-new'), STRONG);
    type(root.querySelector('#login-confirm'), STRONG);
    // Not estimated yet: the button waits.
    expect(submitButton(root).disabled).toBe(true);
    await settle();
    expect(submitButton(root).disabled).toBe(false);
    // Cut down to a weak text: until its own estimate arrives the button is
    // disabled, and Enter judges the text as it is.
    type(root.querySelector('#login-new'), WEAK);
    type(root.querySelector('#login-confirm'), WEAK);
    expect(root.querySelector('.strength-label')!.textContent).toBe('STRONG');
    expect(submitButton(root).disabled).toBe(true);
    press(root.querySelector('#login-confirm'), 'Enter');
    await vi.advanceTimersByTimeAsync(0);
    expect(native.of('vault_create')).toHaveLength(0);
    await settle();
    expect(root.querySelector('.strength-label')!.textContent).toBe('WEAK');
    expect(submitButton(root).disabled).toBe(true);
  });

  it('creates the vault, clears the fields and goes home', async () => {
    native.on('vault_create', (args) => args.data);
    const root = await open(false);
    type(root.querySelector('#login-new'), STRONG);
    type(root.querySelector('#login-confirm'), STRONG);
    await settle();
    click(submitButton(root));
    await vi.advanceTimersByTimeAsync(0);
    expect(native.of('vault_create')[0].args.password).toBe(STRONG);
    expect(vaultStore.unlocked).toBe(true);
    expect(navStore.screen).toBe('home');
    expect(navStore.stackDepth).toBe(0);
    expect(root.querySelector<HTMLInputElement>('#login-new')!.value).toBe('');
  });

  it('shows Working… while creating and the translated native error after', async () => {
    native.hold('vault_create');
    const root = await open(false);
    type(root.querySelector('#login-new'), STRONG);
    type(root.querySelector('#login-confirm'), STRONG);
    await settle();
    click(submitButton(root));
    expect(submitButton(root).textContent!.trim()).toBe('Working…');
    expect(submitButton(root).disabled).toBe(true);
    native.open('vault_create')[0].reject('error.vault.alreadyExists');
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('A vault already exists on this device.');
    expect(root.querySelector<HTMLInputElement>('#login-new')!.value).toBe(STRONG);
  });

  it('a generated password fills both fields and shows them', async () => {
    const root = await open(false);
    click(button(root, 'Generate a strong password'));
    expect(navStore.screen).toBe('gen');
    navStore.onPickPassword!(STRONG);
    flushSync();
    const fields = [...root.querySelectorAll<HTMLInputElement>('#login-new, #login-confirm')];
    expect(fields.map((f) => [f.value, f.type])).toEqual([
      [STRONG, 'text'],
      [STRONG, 'text'],
    ]);
  });
});

describe('LoginScreen unlock mode', () => {
  it('shows once the error the page before it locked on, and removes it', async () => {
    sessionStorage.setItem('kelvo.loginError', 'error.vault.corrupted');
    const first = await open(true);
    expect(first.querySelector('[role="alert"]')?.textContent?.trim()).toBe('The vault file appears to be corrupted.');
    expect(sessionStorage.getItem('kelvo.loginError')).toBeNull();
    cleanup();
    const again = await open(true);
    expect(again.querySelector('[role="alert"]')).toBeNull();
  });

  it.each([
    // native answer → error row text (null: unlocked)
    [{ payload: { entries: [], settings: {} }, kdfUpgraded: false }, null],
    ['error:error.vault.incorrectMasterOrCorrupted', 'Incorrect master password or corrupted vault.'],
    ['error:parse envelope: bad', 'Something went wrong. Please try again.'],
  ])('vault_unlock answers %j', async (answer, text) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    if (typeof answer === 'string') native.fail('vault_unlock', answer.slice(6));
    else native.on('vault_unlock', () => answer);
    const root = await open(true);
    expect(submitButton(root).disabled).toBe(true);
    type(root.querySelector('#login-unlock'), 'secret');
    press(root.querySelector('#login-unlock'), 'Enter');
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(native.of('vault_unlock').map((c) => c.args)).toEqual([{ password: 'secret' }]);
    if (text === null) {
      expect(navStore.screen).toBe('home');
    } else {
      expect(navStore.screen).toBe('login');
      expect(root.querySelector('[role="alert"]')!.textContent!.trim()).toBe(text);
    }
  });

  it('the eye button flips the field between masked and clear', async () => {
    const root = await open(true);
    const input = root.querySelector<HTMLInputElement>('#login-unlock')!;
    expect(input.type).toBe('password');
    click(root.querySelector('[aria-label="Show password"]'));
    expect(input.type).toBe('text');
    click(root.querySelector('[aria-label="Hide password"]'));
    expect(input.type).toBe('password');
  });
});

describe('LoginScreen forgotten password', () => {
  const dialogOf = (root: HTMLElement) => root.querySelector<HTMLDialogElement>('dialog.forgot-dialog');
  const deleteButton = (root: HTMLElement) => button(dialogOf(root)!, 'Delete vault');

  async function openForgot() {
    const root = await open(true);
    click(button(root, 'FORGOT MASTER PASSWORD?'));
    return root;
  }

  it('arms the delete button only after 3 s, and reopening restarts the wait', async () => {
    const root = await openForgot();
    expect(dialogOf(root)!.textContent).toContain('There is no way back.');
    await vi.advanceTimersByTimeAsync(2999);
    flushSync();
    expect(deleteButton(root).disabled).toBe(true);
    click(button(dialogOf(root)!, 'I understand'));
    expect(dialogOf(root)).toBeNull();
    click(button(root, 'FORGOT MASTER PASSWORD?'));
    await vi.advanceTimersByTimeAsync(2999);
    flushSync();
    expect(deleteButton(root).disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    flushSync();
    expect(deleteButton(root).disabled).toBe(false);
  });

  it('Escape does not close it while a deletion runs', async () => {
    native.hold('vault_delete');
    const root = await openForgot();
    await vi.advanceTimersByTimeAsync(3000);
    flushSync();
    click(deleteButton(root));
    await vi.advanceTimersByTimeAsync(0);
    dialogOf(root)!.dispatchEvent(new Event('cancel', { cancelable: true }));
    flushSync();
    expect(dialogOf(root)).not.toBeNull();
    expect(dialogOf(root)!.textContent).toContain('Deleting…');
  });

  it('deleting disables biometrics, deletes the vault and shows the first-run screen', async () => {
    const root = await openForgot();
    await vi.advanceTimersByTimeAsync(3000);
    flushSync();
    native.calls = [];
    click(deleteButton(root));
    await vi.advanceTimersByTimeAsync(0);
    expect(native.order()).toEqual(['biometric_disable', 'vault_delete']);
    expect(navStore.screen).toBe('onboarding');
  });

  it('a failed deletion shows its error in the dialog', async () => {
    native.fail('vault_delete', 'delete: busy');
    const root = await openForgot();
    await vi.advanceTimersByTimeAsync(3000);
    flushSync();
    click(deleteButton(root));
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(dialogOf(root)!.querySelector('[role="alert"]')).not.toBeNull();
    expect(navStore.screen).toBe('login');
  });

  const COPY = '/home/u/copy.kelvo';
  const ALL = ['vault_export_encrypted', 'biometric_disable', 'vault_delete'];

  it.each([
    // save dialog answer, failing command and its error → commands after the dialog, screen, dialog error
    [null, null, null, [], 'login', null],
    [COPY, null, null, ALL, 'onboarding', null],
    [COPY, 'vault_export_encrypted', 'write: denied', ['vault_export_encrypted'], 'login', "Couldn't save a copy. Please try again."],
    [COPY, 'vault_export_encrypted', 'error.vault.missing', ['vault_export_encrypted'], 'login', 'No vault was found on this device.'],
    // The copy is safe: only the deletion is left to do.
    [
      COPY,
      'vault_delete',
      'delete: busy',
      ALL,
      'login',
      "Your copy was saved, but the vault couldn't be deleted. Press “Delete vault” to try again.",
    ],
    [
      COPY,
      'vault_delete',
      'error.vault.missing',
      ALL,
      'login',
      "Your copy was saved, but the vault couldn't be deleted. Press “Delete vault” to try again.",
    ],
  ])('download a copy: dialog %s, %s fails with %s', async (path, failing, failure, commands, screen, error) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    native.on('shell:dialog|save', () => path);
    if (failing) native.fail(failing, failure);
    const root = await openForgot();
    native.calls = [];
    click(button(dialogOf(root)!, 'Download a copy'));
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(native.order().filter((c) => c !== 'shell:dialog|save')).toEqual(commands);
    expect(navStore.screen).toBe(screen);
    if (screen === 'login') {
      expect(dialogOf(root)).not.toBeNull();
      expect(dialogOf(root)!.querySelector('[role="alert"]')?.textContent?.trim() ?? null).toBe(error);
    }
  });
  it('names the delete button in the interface language when only the deletion failed', async () => {
    native.on('shell:dialog|save', () => COPY);
    native.fail('vault_delete', 'delete: busy');
    const root = await openForgot();
    languageStore.setLang('fr');
    try {
      flushSync();
      click(button(dialogOf(root)!, 'Télécharger une copie'));
      await vi.advanceTimersByTimeAsync(0);
      flushSync();
      expect(dialogOf(root)!.querySelector('[role="alert"]')!.textContent!.trim()).toBe(
        "Votre copie a été enregistrée, mais le coffre n'a pas pu être supprimé. Appuyez sur «\u00a0Supprimer le coffre\u00a0» pour réessayer.",
      );
    } finally {
      languageStore.setLang('en');
    }
  });
});
