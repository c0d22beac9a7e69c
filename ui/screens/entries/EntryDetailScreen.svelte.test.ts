import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';
vi.mock('../../stores/nav.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/nav.svelte')>();
  return { ...real, navStore: new real.NavStore(null) };
});

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { FakeClipboard } from '../../testing/fake-clipboard';
import { button, click, press } from '../../testing/screen';
import { unlockWith } from '../../testing/unlock';
import { configureClipboard, resetClipboardForTests } from '../../lib/platform/clipboard';
import type { Entry } from '../../lib/model/records';
import { strengthReady } from '../../lib/strength/strength';
import { estimateFallbackMs } from '../../lib/strength/typedStrength.svelte';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { newVaultPayload } from '../../lib/model/vault';
import EntryDetailScreen from './EntryDetailScreen.svelte';

const base: Omit<Entry, 'id' | 'name'> = {
  user: '',
  url: '',
  color: 'fc-teal',
  strength: 'good',
  used: Date.now(),
  fav: false,
  cat: null,
  password: '',
  email: '',
  phone: '',
  notes: '',
  securityQuestions: [],
  customFields: [],
};
const entries: Entry[] = [
  { ...base, id: 'pw-only', name: 'Only password', password: 'abc' },
  {
    ...base,
    id: 'full',
    name: 'Full',
    url: 'mail.example.com',
    user: 'ann@example.com',
    password: 'Zq8!vR2#pL',
    phone: '+1 5',
    notes: 'line 1\nline 2',
    securityQuestions: [
      { label: 'Pet?', value: 'Rex' },
      { label: 'City?', value: '' },
    ],
    customFields: [
      { label: 'recovery', value: 'r-1' },
      { label: '', value: 'second' },
      { label: 'spare', value: '' },
    ],
  },
  { ...base, id: 'twin', name: 'Twin', password: 'Zq8!vR2#pL' },
  { ...base, id: 'card-bare', name: 'Bare card', type: 'card', cardHolder: 'Ann', cardNumber: '', cardBrand: 'unknown', cardCvv: '12' },
  {
    ...base,
    id: 'card',
    name: 'Visa',
    type: 'card',
    cardNumber: '4111111111111111',
    cardBrand: 'visa',
    cardExpiry: '12/34',
    cardCvv: '123',
    cardPin: '0000',
  },
  {
    ...base,
    id: 'env',
    name: 'api',
    type: 'env',
    envText: '# db\nURL="postgres://x"\n\nnot a line\nKEY=v',
    keyFiles: [{ name: 'id_rsa', data: 'AAAA' }],
  },
  { ...base, id: 'env-two-bad', name: 'api2', type: 'env', envText: 'A=1\nbad one\nbad two' },
  { ...base, id: 'env-ok', name: 'api3', type: 'env', envText: 'A=1' },
];

let native: Fake;
let board: FakeClipboard;
let app: ReturnType<typeof mount> | null = null;
let props: { id: string };

beforeAll(() => strengthReady(), 30_000);

beforeEach(async () => {
  native = new Fake();
  fake.current = native;
  board = new FakeClipboard();
  resetClipboardForTests();
  configureClipboard({ clipboard: () => board });
  const payload = newVaultPayload();
  payload.entries = structuredClone(entries);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  await unlockWith(native, payload);
  navStore.go('home', null, { replace: true });
});

afterEach(async () => {
  if (app) unmount(app);
  app = null;
  document.body.replaceChildren();
  vi.useRealTimers();
  resetClipboardForTests();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.restoreAllMocks();
});

function show(id: string) {
  navStore.go('list');
  navStore.go('detail', vaultStore.find(id)!);
  const reactive = $state({ id });
  props = reactive;
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(EntryDetailScreen, { target, props });
  flushSync();
  return target;
}

const texts = (root: ParentNode, selector: string) =>
  [...root.querySelectorAll(selector)].map((e) => e.textContent!.replace(/\s+/g, ' ').trim());
const labels = (root: ParentNode) => texts(root, '.detail-row .field-label');
const quick = (root: ParentNode) => texts(root, '.quick-actions button');
const chips = (root: ParentNode) => texts(root, '.chips .chip').slice(1);
const toast = () => document.querySelector('[role="status"]')!.textContent!.trim();
const byAria = (root: ParentNode, label: string) => root.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;

async function settle() {
  for (let i = 0; i < 6; i++) await Promise.resolve();
  flushSync();
}

describe('EntryDetailScreen sections', () => {
  it.each([
    // entry → field rows, quick actions, chips after the time
    ['pw-only', ['PASSWORD'], ['Copy password'], ['Uncategorized', 'Strong', 'short']],
    [
      'full',
      ['WEBSITE', 'USERNAME', 'EMAIL', 'PASSWORD', 'PHONE', 'RECOVERY', 'FIELD #2', 'SPARE', 'QUESTION #1', 'QUESTION #2'],
      ['Copy login', 'Copy password'],
      ['Uncategorized', 'Strong', 'reused'],
    ],
    ['card-bare', ['CARD HOLDER', 'CVV'], [], ['Uncategorized']],
    ['card', ['CARD NUMBER', 'EXPIRY', 'CVV', 'PIN'], ['Copy number'], ['Uncategorized', 'VISA']],
    ['env', [], ['Copy raw content', 'Export as BASH variables'], ['Uncategorized']],
  ])('%s shows rows %j, actions %j and chips %j', (id, rows, actions, chipTexts) => {
    const root = show(id);
    expect(labels(root)).toEqual(rows);
    expect(quick(root)).toEqual(actions);
    expect(chips(root)).toEqual(chipTexts);
  });

  it('shows an e-mail-shaped user name under EMAIL when the e-mail is empty', () => {
    const root = show('full');
    expect(texts(root, '.detail-row .detail-value').slice(1, 3)).toEqual(['ann@example.com', 'ann@example.com']);
  });

  it('keeps the stored strength chip while the dots follow the current password', async () => {
    // The estimate comes at the latest this long after the screen is drawn.
    vi.useFakeTimers();
    const root = show('pw-only');
    await vi.advanceTimersByTimeAsync(estimateFallbackMs);
    vi.useRealTimers();
    flushSync();
    expect(chips(root)).toContain('Strong');
    expect(root.querySelector('.pwd-meter [role="img"]')!.getAttribute('aria-label')).toBe('Password strength: Weak');
    expect(texts(root, '.char-count')).toEqual(['3 CHARS']);
  });

  it('draws comments grey, invalid lines red, and a value copy leaves the quotes out', async () => {
    const root = show('env');
    expect(texts(root, '.env-comment')).toEqual(['# db']);
    expect(texts(root, '.env-invalid')).toEqual(['not a line']);
    expect(root.querySelectorAll('.env-blank')).toHaveLength(1);
    click(byAria(root, 'Copy URL'));
    await settle();
    expect(board.text).toBe('postgres://x');
    expect(toast()).toBe('URL copied');
    click(byAria(root, 'Copy URL name'));
    await settle();
    expect([board.text, toast()]).toEqual(['URL', 'URL (name) copied']);
    expect(root.querySelector('.key-file-list, [class*="key-file"]')).not.toBeNull();
  });

  it('shows an empty custom field as a dash without a copy button', () => {
    const root = show('full');
    const row = [...root.querySelectorAll('.detail-row')].find((r) => r.querySelector('.field-label')!.textContent === 'SPARE')!;
    expect(row.querySelector('.detail-value')!.textContent!.trim()).toBe('—');
    expect(row.querySelector('button')).toBeNull();
    expect(root.querySelector('button[aria-label="Copy recovery"]')).not.toBeNull();
  });

  it('titles a custom field without a label by its position, also in its toast', async () => {
    const root = show('full');
    click(byAria(root, 'Copy field #2'));
    await settle();
    expect([board.text, toast()]).toEqual(['second', 'field #2 copied']);
  });

  it('reveals the card number and CVV on demand, each on its own', () => {
    const root = show('card');
    expect(texts(root, '.detail-value')).toEqual(['•••• •••• •••• 1111', '12/34', '•••', '••••']);
    click(byAria(root, 'Show card number'));
    click(byAria(root, 'Show CVV'));
    expect(texts(root, '.detail-value')).toEqual(['4111 1111 1111 1111', '12/34', '123', '••••']);
  });
});

describe('EntryDetailScreen copies', () => {
  it('toasts only a write that happened, a failure says so, an empty value says nothing', async () => {
    vi.useFakeTimers();
    const root = show('full');
    click(button(root, 'Copy login'));
    await settle();
    expect([board.text, toast()]).toEqual(['ann@example.com', 'login copied']);
    await vi.advanceTimersByTimeAsync(1400);
    flushSync();
    expect(toast()).toBe('');

    board.failWrites = true;
    click(button(root, 'Copy password'));
    await settle();
    expect(toast()).toBe("Couldn't copy to the clipboard.");
    await vi.advanceTimersByTimeAsync(1400);
    flushSync();
  });

  it('draws no copy button for an empty answer, only its reveal button', () => {
    const root = show('full');
    expect(root.querySelector('button[aria-label="Copy answer for question 1"]')).not.toBeNull();
    expect(root.querySelector('button[aria-label="Copy answer for question 2"]')).toBeNull();
    expect(root.querySelector('button[aria-label="Reveal answer for question 2"]')).not.toBeNull();
  });

  it('keeps the reveal buttons in line: an empty value leaves a hidden place where its copy button would be', () => {
    const root = show('full');
    const buttons = (label: string) =>
      [...root.querySelectorAll('.detail-row')]
        .find((r) => r.querySelector('.field-label')!.textContent === label)!
        .querySelector('.detail-row-buttons')!;
    const shape = (label: string) =>
      [...buttons(label).children].map((c) => (c.matches('.copy-slot[aria-hidden="true"]') ? 'slot' : c.tagName));
    expect(shape('QUESTION #1')).toEqual(['BUTTON', 'BUTTON']);
    expect(shape('QUESTION #2')).toEqual(['BUTTON', 'slot']);
    expect(shape('SPARE')).toEqual(['slot']);
  });

  it.each([
    // entry → toast, copied text
    ['env-ok', 'BASH variables copied', "export A='1'"],
    ['env', 'BASH variables copied (1 invalid line left out)', "export URL='postgres://x'\nexport KEY='v'"],
    ['env-two-bad', 'BASH variables copied (2 invalid lines left out)', "export A='1'"],
  ])('the BASH export of %s toasts %j', async (id, text, copied) => {
    const root = show(id);
    click(button(root, 'Export as BASH variables'));
    await settle();
    expect([toast(), board.text]).toEqual([text, copied]);
  });
});

describe('EntryDetailScreen state', () => {
  it('resets reveals and the toast when given another entry', async () => {
    const root = show('full');
    click(byAria(root, 'Show password'));
    click(byAria(root, 'Reveal answer for question 1'));
    click(button(root, 'Copy login'));
    await settle();
    expect(toast()).toBe('login copied');
    props.id = 'twin';
    flushSync();
    expect(root.querySelector('button[aria-label="Hide password"]')).toBeNull();
    expect(toast()).toBe('');
    props.id = 'full';
    flushSync();
    expect(root.querySelector('button[aria-label="Show password"]')).not.toBeNull();
    expect(root.querySelector('button[aria-label="Reveal answer for question 1"]')).not.toBeNull();
  });

  it('follows the store: a favourite toggle shows at once', () => {
    const root = show('full');
    click(byAria(root, 'Toggle favorite'));
    expect(vaultStore.find('full')!.fav).toBe(true);
    expect(byAria(root, 'Toggle favorite').getAttribute('aria-pressed')).toBe('true');
  });

  it('Edit opens the editor with the entry', () => {
    const root = show('card');
    click(button(root, 'Edit'));
    expect([navStore.screen, navStore.item?.id]).toEqual(['edit', 'card']);
  });

  it('delete asks first; Cancel and Escape keep the entry, Delete removes it and goes back', async () => {
    const root = show('card');
    const row = root.querySelector('.delete-row')!;
    click(row);
    const dialog = () => document.querySelector('dialog');
    expect(dialog()!.textContent).toContain('Visa will be removed from your vault.');
    click(button(dialog()!, 'Cancel'));
    expect(dialog()).toBeNull();
    press(row, 'Enter');
    dialog()!.dispatchEvent(new Event('cancel', { cancelable: true }));
    flushSync();
    expect(dialog()).toBeNull();
    expect(vaultStore.find('card')).toBeDefined();

    press(row, ' ');
    click(button(dialog()!, 'Delete'));
    await settle();
    expect(vaultStore.find('card')).toBeUndefined();
    expect(navStore.screen).toBe('list');
    expect(root.textContent!.trim()).toBe('');
  });

  it('the delete question is labelled by its title and Cancel gives the focus back to the delete row', async () => {
    const root = show('card');
    const row = root.querySelector<HTMLElement>('.delete-row')!;
    row.focus();
    press(row, 'Enter');
    const dialog = document.querySelector('dialog')!;
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)!.textContent).toBe('Delete folder?');
    dialog.querySelector<HTMLButtonElement>('.btn-ghost')!.focus();
    click(button(dialog, 'Cancel'));
    await settle();
    expect([document.querySelector('dialog'), document.activeElement]).toEqual([null, row]);
  });

  it('once the entry is removed elsewhere: opens home, replacing the history, never an empty page', async () => {
    const root = show('full');
    vaultStore.remove('full');
    flushSync();
    await settle();
    expect(root.textContent!.trim()).toBe('');
    expect(navStore.screen).toBe('home');
    expect(navStore.canStepBack).toBe(false);
  });
});
