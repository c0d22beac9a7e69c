import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';
// Steps back directly, without a window history in between.
vi.mock('../../stores/nav.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/nav.svelte')>();
  return { ...real, navStore: new real.NavStore(null) };
});
vi.mock('../../lib/strength/strength', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/strength/strength')>();
  return { ...real, strengthScoreIfReady: vi.fn(real.strengthScoreIfReady) };
});

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { button, cleanup, click, render, type } from '../../testing/screen';
import { unlockWith } from '../../testing/unlock';
import type { Entry } from '../../lib/model/records';
import { strengthReady, strengthScoreIfReady, useStrengthLoader, type Estimator } from '../../lib/strength/strength';
import { estimateFallbackMs } from '../../lib/strength/typedStrength.svelte';
import { faviconStore } from '../../stores/favicons.svelte';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { newVaultPayload, type StoredEntry } from '../../lib/model/vault';
import EntryEditorScreen from './EntryEditorScreen.svelte';

const estimates = vi.mocked(strengthScoreIfReady);
let native: Fake;

const base: Omit<Entry, 'id' | 'name'> = {
  user: '',
  url: '',
  color: 'fc-teal',
  strength: 'good',
  used: 1,
  fav: false,
  cat: null,
  password: '',
  email: '',
  phone: '',
  notes: '',
  securityQuestions: [],
  customFields: [],
};
const mail: Entry = { ...base, id: 'm1', name: 'Mail', user: 'ann', email: 'ann@example.com', password: 'old-pw', fav: true };
const visa: Entry = {
  ...base,
  id: 'v1',
  name: 'Visa',
  type: 'card',
  color: 'fc-coral',
  fav: true,
  cardHolder: 'Ann',
  cardNumber: '4111111111111111',
  cardExpiry: '12/34',
  cardCvv: '123',
  cardPin: '',
  cardBrand: 'visa',
};
const api: Entry = { ...base, id: 'env1', name: 'api', type: 'env', envText: 'A=1', keyFiles: [{ name: 'id_rsa', data: 'AAAA' }] };

beforeAll(() => strengthReady(), 30_000);

beforeEach(async () => {
  native = new Fake();
  fake.current = native;
  const payload = newVaultPayload();
  payload.entries = [mail, visa, api];
  payload.settings.fetchFavicons = false;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  await unlockWith(native, payload);
  navStore.go('home', null, { replace: true });
  estimates.mockClear();
});

afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.restoreAllMocks();
});

function open(screen: 'new' | 'edit', entry?: StoredEntry) {
  navStore.go(screen, entry ?? null);
  const root = render(EntryEditorScreen);
  const input = (placeholder: string) => root.querySelector<HTMLInputElement>(`[placeholder="${placeholder}"]`)!;
  return { root, input };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
};

async function saveForm(root: HTMLElement) {
  click(button(root, 'Save'));
  await settle();
}

const questions = () => native.of('shell:dialog|message');

describe('EntryEditorScreen saving', () => {
  it('a new entry with only a name saves as a weak login and opens its detail; back goes home', async () => {
    const { root, input } = open('new');
    type(input('e.g. Google'), 'Solo');
    await saveForm(root);
    const saved = vaultStore.entries.at(-1)!;
    expect(saved).toMatchObject({
      name: 'Solo',
      url: '',
      user: '',
      password: '',
      email: '',
      phone: '',
      notes: '',
      securityQuestions: [],
      customFields: [],
      strength: 'weak',
      fav: false,
      cat: null,
    });
    expect(saved).not.toHaveProperty('type');
    expect([navStore.screen, navStore.item?.id]).toEqual(['detail', saved.id]);
    expect(await navStore.back()).toBe(true);
    expect(navStore.screen).toBe('home');
  });

  it('masks the card fields: grouped digits, MM/YY and four CVV digits; saves digits and brand', async () => {
    const { root, input } = open('new');
    type(input('e.g. Google'), 'Visa 2');
    click(button(root, 'Card'));
    const number = input('4242 4242 4242 4242');
    type(number, '4111 1111 1111 1111');
    expect(number.value).toBe('4111 1111 1111 1111');
    type(number, '4111 1111 1111 1111x');
    expect(number.value).toBe('4111 1111 1111 1111');
    expect(root.querySelector('.brand-chip')!.textContent).toBe('VISA');
    const expiry = input('MM/YY');
    type(expiry, '123456');
    expect(expiry.value).toBe('12/34');
    const cvv = input('123');
    type(cvv, '12345');
    expect(cvv.value).toBe('1234');
    await saveForm(root);
    expect(vaultStore.entries.at(-1)).toMatchObject({
      type: 'card',
      cardNumber: '4111111111111111',
      cardBrand: 'visa',
      cardExpiry: '12/34',
      cardCvv: '1234',
      strength: 'good',
    });
  });

  it('switching a new login to a card drops the login fields and questions typed before', async () => {
    const { root, input } = open('new');
    type(input('e.g. Google'), 'Switch');
    type(input('your-handle'), 'someone');
    click(button(root, 'Security Q'));
    type(input("Mother's maiden name…"), 'pet?');
    click(button(root, 'Card'));
    await saveForm(root);
    expect(vaultStore.entries.at(-1)).toMatchObject({ type: 'card', user: '', securityQuestions: [] });
  });

  it('editing a card keeps the kind, shows the digits grouped and keeps colour and favourite', async () => {
    const { root, input } = open('edit', vaultStore.find('v1'));
    expect(button(root, 'Card').classList.contains('on')).toBe(true);
    expect(button(root, 'Password').disabled).toBe(true);
    expect(input('4242 4242 4242 4242').value).toBe('4111 1111 1111 1111');
    type(input('e.g. Google'), 'Visa renamed');
    click(button(root, 'Save changes'));
    await settle();
    expect(vaultStore.find('v1')).toMatchObject({ name: 'Visa renamed', color: 'fc-coral', fav: true, type: 'card' });
    expect(vaultStore.entries).toHaveLength(3);
  });

  it('keeps a custom field with only a label and drops one of blanks', async () => {
    const { root } = open('new');
    type(root.querySelector('[placeholder="e.g. Google"]'), 'Fields');
    click(button(root, 'Add field'));
    click(button(root, 'Add field'));
    const labels = root.querySelectorAll('[placeholder="Label"]');
    type(labels[0], 'recovery');
    type(labels[1], '   ');
    await saveForm(root);
    expect(vaultStore.entries.at(-1)!.customFields).toEqual([{ label: 'recovery', value: '' }]);
  });

  it('an edit whose entry vanished meanwhile is saved as a new entry and opens its detail', async () => {
    const { root, input } = open('edit', vaultStore.find('m1'));
    type(input('e.g. Google'), 'Mail kept');
    vaultStore.remove('m1');
    await saveForm(root);
    const saved = vaultStore.entries.find((e) => e.name === 'Mail kept');
    expect(saved).toMatchObject({ user: 'ann', password: 'old-pw', color: 'fc-teal', fav: true });
    expect(saved!.id).not.toBe('m1');
    expect([navStore.screen, navStore.item?.id]).toEqual(['detail', saved!.id]);
  });

  it('an environment set whose last file is removed is saved without key files', async () => {
    const { root } = open('edit', vaultStore.find('env1'));
    click(root.querySelector('button[aria-label*="id_rsa"]'));
    await saveForm(root);
    const sent = JSON.parse(JSON.stringify(vaultStore.find('env1')));
    expect(sent).not.toHaveProperty('keyFiles');
    expect(sent).toMatchObject({ type: 'env', envText: 'A=1' });
  });

  it('the generator road writes the password through the registered setter', () => {
    const { root } = open('new');
    expect(navStore.formPickPwd).toBeTypeOf('function');
    click(root.querySelector('button[aria-label="Generator"]'));
    expect([navStore.screen, navStore.previousScreen]).toEqual(['gen', 'new']);
    navStore.onPickPassword!('Gen3rated!pw');
    flushSync();
    expect(root.querySelector<HTMLInputElement>('#entry-password')!.value).toBe('Gen3rated!pw');
    cleanup();
    expect(navStore.formPickPwd).toBeNull();
  });
});

describe('EntryEditorScreen with a large vault', () => {
  it('takes the suggestion pools once when it opens; keystrokes never read the entry list', () => {
    const { root, input } = open('new');
    const reads = vi.spyOn(vaultStore, 'entries', 'get');
    const user = root.querySelector<HTMLInputElement>('[role="combobox"]')!;
    user.dispatchEvent(new FocusEvent('focus'));
    for (const text of ['a', 'an', 'ann']) type(user, text);
    expect(root.querySelector('[role="option"]')?.textContent?.trim()).toBeUndefined();
    type(user, 'a');
    expect([...root.querySelectorAll('[role="option"]')].map((o) => o.textContent!.trim())).toEqual(['ann']);
    type(input('e.g. Google'), 'Name');
    type(root.querySelector('#entry-password'), 'pw');
    expect(reads).not.toHaveBeenCalled();
  });
});

describe('EntryEditorScreen back guard', () => {
  it('leaves without a question when nothing was typed', async () => {
    const { root } = open('new');
    click(button(root, 'Cancel'));
    await settle();
    expect(questions()).toEqual([]);
    expect(navStore.screen).toBe('home');
  });

  it.each([
    // dialog answer → screen after Cancel
    ['Keep editing', 'new'],
    ['Discard', 'home'],
  ])('after typing asks the Part’s question; %j → %s', async (answer, screen) => {
    native.on('shell:dialog|message', () => answer);
    const { root, input } = open('new');
    type(input('Recovery codes, 2FA, etc.'), 'x');
    click(button(root, 'Cancel'));
    await settle();
    expect(questions().map((c) => c.args)).toEqual([
      {
        message: 'Discard unsaved changes?',
        title: 'Unsaved changes',
        kind: 'warning',
        buttons: { ok: 'Discard', cancel: 'Keep editing' },
      },
    ]);
    expect(navStore.screen).toBe(screen);
  });

  it('a question that fails keeps the form', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    native.fail('shell:dialog|message', 'dialog broke');
    const { root, input } = open('new');
    type(input('e.g. Google'), 'Draft');
    click(button(root, 'Cancel'));
    await settle();
    expect(questions()).toHaveLength(1);
    expect(navStore.screen).toBe('new');
    expect(input('e.g. Google').value).toBe('Draft');
  });

  it('an added blank row counts as a change; the kind alone does not', async () => {
    native.on('shell:dialog|message', () => 'Keep editing');
    const { root } = open('new');
    click(button(root, 'Env'));
    click(button(root, 'Password'));
    click(button(root, 'Cancel'));
    await settle();
    expect(questions()).toHaveLength(0);
  });

  it('asks about an added blank row', async () => {
    native.on('shell:dialog|message', () => 'Keep editing');
    const { root } = open('new');
    click(button(root, 'Add field'));
    click(button(root, 'Cancel'));
    await settle();
    expect(questions()).toHaveLength(1);
  });

  it('after a save no question is asked', async () => {
    const { root, input } = open('new');
    type(input('e.g. Google'), 'Saved');
    await saveForm(root);
    expect(navStore.screen).toBe('detail');
    expect(await navStore.back()).toBe(true);
    expect(questions()).toEqual([]);
  });

  it('does not ask while the generator opened from the form is shown', async () => {
    const { root, input } = open('new');
    type(input('e.g. Google'), 'Draft');
    navStore.openGenerator(() => {});
    expect(await navStore.back()).toBe(true);
    expect(questions()).toEqual([]);
    expect(navStore.screen).toBe('new');
    expect(root.querySelector<HTMLInputElement>('[placeholder="e.g. Google"]')!.value).toBe('Draft');
  });
});

describe('EntryEditorScreen strength', () => {
  it('estimates after a password change, never after a name-only edit', async () => {
    // An estimate comes at the latest this long after the keystroke.
    vi.useFakeTimers();
    const { root, input } = open('new');
    type(input('e.g. Google'), 'Bank');
    await vi.advanceTimersByTimeAsync(estimateFallbackMs);
    expect(estimates).not.toHaveBeenCalled();
    type(root.querySelector('#entry-password'), 'Zq8!vR2#pL');
    await vi.advanceTimersByTimeAsync(estimateFallbackMs);
    expect(estimates.mock.calls).toEqual([['Zq8!vR2#pL']]);
    flushSync();
    expect(root.querySelector('.meter-word')!.textContent).toBe('STRONG');
    type(input('e.g. Google'), 'Bank 2');
    await vi.advanceTimersByTimeAsync(estimateFallbackMs);
    expect(estimates).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
    // The save reuses the estimate of the typed password.
    await saveForm(root);
    expect(estimates).toHaveBeenCalledTimes(1);
    expect(vaultStore.entries.at(-1)!.strength).toBe('good');
  });
});

describe('EntryEditorScreen strength before the estimator is in place', () => {
  it('a save waits for the estimator instead of storing the stand-in weak label', async () => {
    let build!: (e: Estimator) => void;
    const restore = useStrengthLoader({ build: () => new Promise<Estimator>((resolve) => (build = resolve)) });
    try {
      const { root, input } = open('new');
      type(input('e.g. Google'), 'Early');
      type(root.querySelector('#entry-password'), 'Zq8!vR2#pL');
      await saveForm(root);
      expect(vaultStore.entries.some((e) => e.name === 'Early')).toBe(false);
      // One brute-force stretch of 10 characters from all four groups: 66 bits, "good".
      build({ check: (password) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] }) });
      await settle();
      expect(vaultStore.entries.find((e) => e.name === 'Early')?.strength).toBe('good');
    } finally {
      restore();
      await strengthReady();
    }
  });
});

describe('EntryEditorScreen meter before the estimator is in place', () => {
  it('says it is checking, never "Weak", until an estimate exists', async () => {
    let build!: (e: Estimator) => void;
    const restore = useStrengthLoader({ build: () => new Promise<Estimator>((resolve) => (build = resolve)) });
    try {
      const { root } = open('new');
      type(root.querySelector('#entry-password'), 'Zq8!vR2#pL');
      const meter = () => root.querySelector('.meter')!;
      await vi.waitFor(() => {
        flushSync();
        expect(estimates).toHaveBeenCalledWith('Zq8!vR2#pL');
      });
      flushSync();
      expect(meter().querySelector('[data-strength-pending]')?.textContent).toBe('CHECKING STRENGTH…');
      expect(meter().textContent).not.toMatch(/WEAK/i);
      build({ check: (password) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] }) });
      await vi.waitFor(() => {
        flushSync();
        expect(meter().querySelector('[data-strength-pending]')).toBeNull();
      });
      expect(meter().textContent).toContain('STRONG');
    } finally {
      restore();
      await strengthReady();
    }
  });
});

describe('EntryEditorScreen preview icon', () => {
  async function withFetching(on: boolean) {
    vaultStore.setSetting('fetchFavicons', on);
    vi.useFakeTimers();
    const held: Array<{ domain: unknown; answer: (v: unknown) => void }> = [];
    native.hold('fetch_favicon');
    const f = open('new');
    const url = f.input('example.com');
    const sent = () => native.of('fetch_favicon').map((c) => c.args.domain);
    const answer = async (i: number, value: unknown) => {
      native.of('fetch_favicon')[i].resolve(value);
      await vi.advanceTimersByTimeAsync(0);
      flushSync();
    };
    const img = () => f.root.querySelector<HTMLImageElement>('.preview-avatar img')?.getAttribute('src') ?? null;
    return { ...f, url, sent, answer, img, held };
  }

  it('with icon fetching off never asks for an icon', async () => {
    const f = await withFetching(false);
    type(f.url, 'github.com');
    await vi.advanceTimersByTimeAsync(2000);
    expect(f.sent()).toEqual([]);
  });

  it('sends one request 400 ms after the last keystroke; only the latest answer counts', async () => {
    const f = await withFetching(true);
    type(f.url, 'a.io');
    await vi.advanceTimersByTimeAsync(300);
    type(f.url, 'b.io');
    await vi.advanceTimersByTimeAsync(399);
    expect(f.sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.sent()).toEqual(['b.io']);

    type(f.url, 'c.io');
    await vi.advanceTimersByTimeAsync(400);
    expect(f.sent()).toEqual(['b.io', 'c.io']);
    // The stale answer for b.io arrives last but after c.io's: ignored.
    await f.answer(1, 'data:image/png;base64,CCCC');
    await f.answer(0, 'data:image/png;base64,BBBB');
    expect(f.img()).toBe('data:image/png;base64,CCCC');
    expect(faviconStore.get('c.io')).toBe('data:image/png;base64,CCCC');
    expect(faviconStore.get('b.io')).toBeNull();
    // Another settings change (a category made in the picker) keeps the icon and asks nothing more.
    vaultStore.createCategory('Travel');
    await vi.advanceTimersByTimeAsync(1000);
    flushSync();
    expect([f.sent(), f.img()]).toEqual([['b.io', 'c.io'], 'data:image/png;base64,CCCC']);
  });

  it('a failed or empty answer clears the fetched icon; a path change keeps the host and sends nothing', async () => {
    const f = await withFetching(true);
    type(f.url, 'd.io');
    await vi.advanceTimersByTimeAsync(400);
    type(f.url, 'd.io/login');
    await vi.advanceTimersByTimeAsync(400);
    expect(f.sent()).toEqual(['d.io']);
    native.of('fetch_favicon')[0].reject('offline');
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(f.img()).toBeNull();
  });
});
