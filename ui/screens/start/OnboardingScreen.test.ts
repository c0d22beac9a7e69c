import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { button, cleanup, click, press, render, type } from '../../testing/screen';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import OnboardingScreen from './OnboardingScreen.svelte';

let native: Fake;

beforeEach(() => {
  native = new Fake();
  fake.current = native;
  navStore.go('onboarding', null, { replace: true });
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.restoreAllMocks();
});

async function settle() {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
}

async function open() {
  const root = render(OnboardingScreen);
  await settle();
  return root;
}

const card = (root: HTMLElement, cls: string) => root.querySelector<HTMLButtonElement>(`button.option.${cls}`)!;

describe('OnboardingScreen choose stage', () => {
  it('shows the three option cards and the footer', async () => {
    const root = await open();
    expect(root.querySelector('.screen.onboarding')).not.toBeNull();
    expect([...root.querySelectorAll('.option-title')].map((t) => t.textContent)).toEqual([
      'Sync with Google Drive',
      'Use locally only',
      'Import an existing vault',
    ]);
    expect(root.textContent).toContain('Where is your vault?');
    expect(root.textContent).toContain('KELVO · YOUR VAULT, YOUR CONTROL');
  });

  it('the local card goes to the login screen with replace', async () => {
    const root = await open();
    click(card(root, 'local'));
    await settle();
    expect(navStore.screen).toBe('login');
    expect(navStore.stackDepth).toBe(0);
  });
});

describe('OnboardingScreen local card after a Drive sign-in', () => {
  // Drive as this device knows it: a sign-in held in the keyring, and what
  // was sent up while it was held.
  function drive(signedIn: boolean) {
    const state = { signedIn, uploads: 0 };
    native.on('gdrive_disconnect', () => void (state.signedIn = false));
    native.on('gdrive_sync_status', () => ({ connected: state.signedIn, lastSyncMs: null, error: null }));
    native.on('gdrive_upload_vault', () => {
      if (!state.signedIn) throw 'error.gdrive.notConnected';
      state.uploads += 1;
      return null;
    });
    native.on('vault_create', (args) => args.data);
    return state;
  }

  it('forgets the sign-in before the local vault is created, so nothing is uploaded', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const state = drive(true);
    const root = await open();
    click(card(root, 'local'));
    await settle();
    expect(navStore.screen).toBe('login');
    expect(state.signedIn).toBe(false);
    await vaultStore.initialize('correct horse battery');
    await settle();
    expect(vaultStore.unlocked).toBe(true);
    expect(state.uploads).toBe(0);
  });

  it.each([
    // the sign-in still held after the failed disconnect → where the card leads
    ['held', true, 'onboarding'],
    ['none to forget', false, 'login'],
  ])('a failing disconnect with the sign-in %s', async (_name, held, screen) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const state = drive(held);
    native.fail('gdrive_disconnect', 'keyring delete: refused');
    const root = await open();
    click(card(root, 'local'));
    await settle();
    expect(navStore.screen).toBe(screen);
    if (held) expect(root.textContent).toContain('Connection failed');
    expect(state.uploads).toBe(0);
  });
});

describe('OnboardingScreen Drive card', () => {
  it.each([
    // failing command, its error → the failure page text
    ['gdrive_auth_url', 'auth url: refused', 'Something went wrong. Please try again.'],
    ['gdrive_auth_url', 'error.gdrive.notConfigured', null],
    ['shell:opener|open_url', 'Not allowed to open url x', 'Something went wrong. Please try again.'],
  ])('a failing %s shows the failure page', async (cmd, error, text) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    native.on('gdrive_auth_url', () => 'https://accounts.example/auth');
    native.fail(cmd, error);
    const root = await open();
    click(card(root, 'google'));
    await settle();
    expect(root.textContent).toContain('Connection failed');
    const shown = root.querySelector('.failure')!.textContent!;
    expect(shown).not.toBe('');
    if (text) expect(shown).toBe(text);
    click(button(root, 'Try again'));
    expect(root.querySelectorAll('button.option')).toHaveLength(3);
  });

  it('opens the sign-in address, waits, and cancel returns to the cards', async () => {
    native.on('gdrive_auth_url', () => 'https://accounts.example/auth');
    const root = await open();
    click(card(root, 'google'));
    await settle();
    expect(native.of('shell:opener|open_url')[0].args).toEqual({ url: 'https://accounts.example/auth' });
    expect(root.textContent).toContain('Waiting for Google…');
    click(button(root, 'Cancel'));
    await settle();
    expect(native.of('gdrive_auth_cancel')).toHaveLength(1);
    expect(root.querySelectorAll('button.option')).toHaveLength(3);
  });

  it.each([
    // download outcome → screen, commands after the event
    [null, 'login', ['gdrive_download_vault']],
    ['error.gdrive.network', 'onboarding', ['gdrive_download_vault', 'gdrive_disconnect']],
  ])('auth-complete with download failure %s → %s', async (error, screen, commands) => {
    if (error) native.fail('gdrive_download_vault', error);
    native.hold('gdrive_download_vault');
    const root = await open();
    // Even while the import form is shown.
    native.on('shell:dialog|open', () => '/v.kelvo');
    click(card(root, 'import'));
    await settle();
    native.calls = [];
    native.emit('gdrive:auth-complete');
    flushSync();
    expect(root.textContent).toContain('Downloading vault…');
    const call = native.open('gdrive_download_vault')[0];
    if (error) call.reject(error);
    else call.resolve(true);
    await settle();
    expect(native.order()).toEqual(commands);
    expect(navStore.screen).toBe(screen);
    if (error) expect(root.textContent).toContain('Connection failed');
  });

  it('runs one sign-in at a time: the card shows busy and ignores further presses', async () => {
    native.hold('gdrive_auth_url');
    const root = await open();
    click(card(root, 'google'));
    click(card(root, 'google'));
    await settle();
    expect(native.of('gdrive_auth_url')).toHaveLength(1);
    expect(card(root, 'google').getAttribute('aria-busy')).toBe('true');
    native.open('gdrive_auth_url')[0].resolve('https://accounts.example/auth');
    await settle();
    expect(native.of('shell:opener|open_url')).toHaveLength(1);
    expect(root.textContent).toContain('Waiting for Google…');
  });

  it.each([
    // moment, the command still open when the screen goes
    ['the address is awaited', 'gdrive_auth_url'],
    ['the browser is being opened', 'shell:opener|open_url'],
    ['the browser waits for the user', null],
  ])('leaving while %s cancels the sign-in; a late answer changes nothing', async (_moment, held) => {
    native.on('gdrive_auth_url', () => 'https://accounts.example/auth');
    if (held) native.hold(held);
    const root = await open();
    click(card(root, 'google'));
    await settle();
    navStore.go('login', null, { replace: true });
    cleanup();
    if (held) native.open(held)[0].resolve(held === 'gdrive_auth_url' ? 'https://accounts.example/auth' : null);
    await settle();
    const expected =
      held === 'gdrive_auth_url'
        ? ['gdrive_auth_url', 'gdrive_auth_cancel']
        : ['gdrive_auth_url', 'shell:opener|open_url', 'gdrive_auth_cancel'];
    expect(native.order()).toEqual(expected);
    expect(navStore.screen).toBe('login');
  });

  it('a download that ends after the screen went does not navigate', async () => {
    native.hold('gdrive_download_vault');
    await open();
    native.emit('gdrive:auth-complete');
    flushSync();
    navStore.go('settings', null, { replace: true });
    cleanup();
    native.open('gdrive_download_vault')[0].resolve(true);
    await settle();
    expect(navStore.screen).toBe('settings');
  });

  it('gdrive:auth-error shows its translated text', async () => {
    const root = await open();
    native.emit('gdrive:auth-error', 'error.gdrive.notConfigured');
    flushSync();
    expect(root.textContent).toContain('Connection failed');
    expect(root.querySelector('.failure')!.textContent).not.toBe('error.gdrive.notConfigured');
  });

  it('drops its subscriptions when removed', async () => {
    await open();
    cleanup();
    native.emit('gdrive:auth-complete');
    await settle();
    expect(native.of('gdrive_download_vault')).toHaveLength(0);
  });
});

describe('OnboardingScreen import', () => {
  it('a cancelled file dialog leaves the cards', async () => {
    native.on('shell:dialog|open', () => null);
    const root = await open();
    click(card(root, 'import'));
    await settle();
    expect(root.querySelectorAll('button.option')).toHaveLength(3);
  });

  it('the password field of the chosen file takes the focus', async () => {
    native.on('shell:dialog|open', () => ['/home/u/old.kelvo']);
    const root = await open();
    click(card(root, 'import'));
    await settle();
    expect(document.activeElement).toBe(root.querySelector('#import-password'));
  });

  it('a wrong password keeps the form with the error and the path for another try', async () => {
    native.on('shell:dialog|open', () => ['/home/u/old.kelvo']);
    native.fail('vault_adopt_imported', 'error.vault.incorrectMasterOrCorrupted');
    const root = await open();
    click(card(root, 'import'));
    await settle();
    const submit = () => root.querySelector<HTMLButtonElement>('button[type="submit"]')!;
    expect(submit().disabled).toBe(true);
    type(root.querySelector('#import-password'), 'nope');
    press(root.querySelector('#import-password'), 'Enter');
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent!.trim()).toBe('Incorrect master password or corrupted vault.');
    expect(submit().disabled).toBe(false);
    native.on('vault_adopt_imported', () => ({ entries: [], settings: {} }));
    click(submit());
    await settle();
    expect(native.of('vault_adopt_imported').map((c) => c.args.sourcePath)).toEqual(['/home/u/old.kelvo', '/home/u/old.kelvo']);
  });

  it('adopts the file, unlocks the store with its contents and goes home', async () => {
    const entry = {
      id: 'e1',
      name: 'Mail',
      url: '',
      user: '',
      password: 'x',
      email: '',
      phone: '',
      notes: '',
      securityQuestions: [],
      customFields: [],
      color: 'fc-violet',
      strength: 'good',
      used: 1,
      fav: false,
      cat: null,
    };
    native.on('shell:dialog|open', () => '/home/u/old.kelvo');
    native.hold('vault_adopt_imported');
    const root = await open();
    click(card(root, 'import'));
    await settle();
    type(root.querySelector('#import-password'), 'right');
    click(root.querySelector('button[type="submit"]'));
    flushSync();
    expect(root.querySelector('button[type="submit"]')!.textContent!.trim()).toBe('Importing…');
    expect(root.querySelector<HTMLInputElement>('#import-password')!.disabled).toBe(true);
    native.open('vault_adopt_imported')[0].resolve({ entries: [entry], notes: [], settings: {}, masterPasswordChangedAt: 1 });
    await settle();
    expect(native.of('vault_adopt_imported')[0].args).toEqual({ sourcePath: '/home/u/old.kelvo', password: 'right' });
    expect(vaultStore.unlocked).toBe(true);
    expect(vaultStore.entries.map((e) => e.name)).toEqual(['Mail']);
    expect(navStore.screen).toBe('home');
  });

  it('cancel returns to the cards', async () => {
    native.on('shell:dialog|open', () => '/v.kelvo');
    const root = await open();
    click(card(root, 'import'));
    await settle();
    click(button(root, 'Cancel'));
    expect(root.querySelectorAll('button.option')).toHaveLength(3);
  });
});
