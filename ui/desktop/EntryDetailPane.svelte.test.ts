import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));
import { ipcFake as fake } from '../testing/ipcMock';

import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { FakeClipboard } from '../testing/fake-clipboard';
import { makeEntry, unlockWith } from '../testing/entryFixtures';
import { button, click, press } from '../testing/screen';
import { configureClipboard, resetClipboardForTests } from '../lib/platform/clipboard';
import type { Entry } from '../lib/model/records';
import { strengthReady } from '../lib/strength/strength';
import { vaultStore } from '../stores/vault.svelte';
import EntryDetailPane from './EntryDetailPane.svelte';

const entries: Entry[] = [
  makeEntry({
    id: 'full',
    name: 'Full',
    url: 'mail.example.com',
    user: 'ann@example.com',
    password: 'Zq8!vR2#pL',
    phone: '+1 5',
    notes: 'line 1\nline 2',
    cat: 'c1',
    used: Date.now() - 3 * 3600_000,
    securityQuestions: [
      { label: 'Pet?', value: 'Rexington10' },
      { label: 'City?', value: 'Oz' },
      { label: 'Gone?', value: '' },
    ],
    customFields: [
      { label: 'recovery', value: 'r-1' },
      { label: '', value: 'second' },
      { label: 'a'.repeat(16), value: 'sixteen' },
      { label: 'b'.repeat(17), value: 'seventeen' },
      { label: 'spare', value: '' },
    ],
  }),
  makeEntry({ id: 'twin', name: 'Twin', password: 'Zq8!vR2#pL' }),
  makeEntry({ id: 'short', name: 'Short', password: 'ab1!x', strength: 'weak' }),
  makeEntry({ id: 'fair', name: 'Fair', password: 'Xkq9wzplmt', strength: 'good' }),
  makeEntry({ id: 'bare-card', name: 'Bare card', type: 'card' }),
  makeEntry({
    id: 'card',
    name: 'Visa',
    type: 'card',
    cardHolder: 'Ann',
    cardNumber: '4111111111111111',
    cardBrand: 'visa',
    cardExpiry: '12/34',
    cardCvv: '123',
    cardPin: '0000',
  }),
  makeEntry({
    id: 'env',
    name: 'api',
    type: 'env',
    envText: '# db\nURL="postgres://x"\n\nnot a line\nKEY=v',
    keyFiles: [{ name: 'id_rsa', data: 'AAAA' }],
  }),
];

let board: FakeClipboard;
let app: ReturnType<typeof mount> | null = null;
let state: { id: string };
let copies: [string, boolean | undefined][];
let calls: string[];

beforeAll(() => strengthReady(), 30_000);

beforeEach(async () => {
  const native = new Fake();
  fake.current = native;
  board = new FakeClipboard();
  resetClipboardForTests();
  configureClipboard({ clipboard: () => board });
  copies = [];
  calls = [];
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  await unlockWith(native, structuredClone(entries), [{ id: 'c1', label: 'Work', color: 'cat-red' }]);
});

afterEach(async () => {
  if (app) unmount(app);
  app = null;
  document.body.replaceChildren();
  resetClipboardForTests();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.restoreAllMocks();
});

// The frame hands the pane the store's record of the selected id (and removes the pane once it is gone).
function show(id: string) {
  const reactive = $state({ id });
  state = reactive;
  let last: Entry | undefined;
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(EntryDetailPane, {
    target,
    props: {
      get item() {
        last = (vaultStore.find(state.id) as Entry | undefined) ?? last;
        return last!;
      },
      onEdit: () => calls.push('edit'),
      onDeleted: () => calls.push('deleted'),
      onCopy: (text: string, failed?: boolean) => copies.push([text, failed]),
    },
  });
  flushSync();
  return target;
}

const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const blocks = (root: ParentNode) => [...root.querySelectorAll('.ds-field-block-label')].map(text);
const labels = (root: ParentNode) => [...root.querySelectorAll('.ds-field .fl')].map(text);
const chips = (root: ParentNode) => [...root.querySelectorAll('.ds-chip-row .chip')].map(text);
const byAria = (root: ParentNode, label: string) => root.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);
const row = (root: ParentNode, label: string) =>
  [...root.querySelectorAll('.ds-field')].find((r) => text(r.querySelector('.fl')) === label)!;
const value = (root: ParentNode, label: string) => text(row(root, label).querySelector('.fv'));

async function settle() {
  for (let i = 0; i < 6; i++) await Promise.resolve();
  flushSync();
}

describe('EntryDetailPane blocks', () => {
  it.each([
    // entry → block titles, field labels
    [
      'full',
      ['Credentials', 'Additional', 'Security questions', 'Notes', 'Danger zone'],
      [
        'WEBSITE',
        'USERNAME',
        'EMAIL',
        'PASSWORD',
        'PHONE',
        'RECOVERY',
        'FIELD #2',
        'A'.repeat(16),
        'B'.repeat(17),
        'SPARE',
        'QUESTION #1',
        'QUESTION #2',
        'QUESTION #3',
      ],
    ],
    ['short', ['Credentials', 'Danger zone'], ['PASSWORD']],
    ['bare-card', ['Card', 'Danger zone'], []],
    ['card', ['Card', 'Danger zone'], ['CARD HOLDER', 'CARD NUMBER', 'EXPIRY', 'CVV', 'PIN']],
    ['env', ['Environment variables', 'Key files', 'Danger zone'], []],
  ])('%s shows blocks %j and rows %j', (id, titles, rows) => {
    const root = show(id);
    expect(blocks(root)).toEqual(titles);
    expect(labels(root)).toEqual(rows);
  });

  it('draws the bar, the hero and the chips in order', () => {
    const root = show('full');
    expect(text(root.querySelector('.ds-breadcrumb'))).toBe('Kelvo / Full');
    expect(text(root.querySelector('.edit-btn'))).toBe('Edit Ctrl+E');
    expect(text(root.querySelector('.pin-btn'))).toBe('Pin');
    expect(text(root.querySelector('.url-d'))).toBe('mail.example.com');
    expect(chips(root)).toEqual(['3h ago', 'Work', 'Strong', 'reused']);
    expect((root.querySelector('.cat-chip') as HTMLElement).style.getPropertyValue('--c')).toBe('var(--cat-red)');
    const section = root.querySelector('section.ds-detail-col')!;
    expect(document.getElementById(section.getAttribute('aria-labelledby')!)!.textContent).toBe('Full');
  });

  it('shows a card brand chip, short and breached chips, and the e-mail-shaped user name twice', () => {
    Object.defineProperty(vaultStore, 'breachedEntryIds', { configurable: true, get: () => new Set(['short']) });
    try {
      let root = show('short');
      expect(chips(root)).toEqual(['Jan 1, 1970', 'Uncategorized', 'Weak', 'compromised', 'short']);
      expect(value(root, 'PASSWORD')).toBe('••••••••');
      unmount(app!);
      app = null;
      root = show('card');
      expect(chips(root).slice(1)).toEqual(['Uncategorized', 'VISA']);
      unmount(app!);
      app = null;
      root = show('full');
      expect([value(root, 'USERNAME'), value(root, 'EMAIL')]).toEqual(['ann@example.com', 'ann@example.com']);
    } finally {
      delete (vaultStore as unknown as Record<string, unknown>).breachedEntryIds;
    }
  });

  it('a stored "good" scored 3 now: Strong chip beside a gauge in the warning colour at 60 with three dots', () => {
    const root = show('fair');
    expect(chips(root)).toContain('Strong');
    const gauge = root.querySelector('.ds-health-gauge')!;
    expect(text(gauge.querySelector('.v'))).toBe('60');
    const circle = gauge.querySelector('.gauge-value')!;
    const c = 2 * Math.PI * 36;
    expect([circle.getAttribute('stroke'), circle.getAttribute('stroke-dasharray')]).toEqual(['var(--warn)', `${(3 / 5) * c} ${c}`]);
    expect(root.querySelector('.ds-meter-row [role="img"]')!.getAttribute('aria-label')).toBe('Password strength: Fair');
    expect(text(root.querySelector('.char-count'))).toBe('10 CHARS');
  });

  it('has no gauge without a password', () => {
    const root = show('card');
    expect(root.querySelector('.ds-health-gauge')).toBeNull();
  });

  it('stacks a custom label of 17 characters, not one of 16; an empty field shows a dash without a copy button', () => {
    const root = show('full');
    expect(row(root, 'B'.repeat(17)).classList.contains('stacked')).toBe(true);
    expect(row(root, 'A'.repeat(16)).classList.contains('stacked')).toBe(false);
    const spare = row(root, 'SPARE');
    expect([text(spare.querySelector('.fv')), spare.querySelector('button')]).toEqual(['—', null]);
    expect(byAria(root, 'Copy field #2')).not.toBeNull();
  });

  it('draws environment lines by kind', () => {
    const root = show('env');
    expect([...root.querySelectorAll('.env-comment')].map(text)).toEqual(['# db']);
    expect([...root.querySelectorAll('.env-invalid')].map(text)).toEqual(['not a line']);
    expect(root.querySelectorAll('.env-blank')).toHaveLength(1);
    expect(text(root.querySelector('.env-kv'))).toBe('URL=postgres://x');
  });
});

describe('EntryDetailPane reveal', () => {
  it('masks and reveals each value on its own', () => {
    const root = show('full');
    expect([value(root, 'QUESTION #1'), value(root, 'QUESTION #2'), value(root, 'QUESTION #3')]).toEqual([
      '•'.repeat(11),
      '••••••',
      '••••••',
    ]);
    expect(value(root, 'PASSWORD')).toBe('••••••••••');
    click(byAria(root, 'Show password'));
    expect(value(root, 'PASSWORD')).toBe('Zq8!vR2#pL');
    const cls = (s: Element) => (s.classList.contains('num') ? 'num' : s.classList.contains('sym') ? 'sym' : '');
    expect([...row(root, 'PASSWORD').querySelectorAll('.pwd-cell span')].slice(0, 4).map(cls)).toEqual(['', '', 'num', 'sym']);
    click(byAria(root, 'Reveal answer for question 3'));
    expect([value(root, 'QUESTION #1'), value(root, 'QUESTION #3')]).toEqual(['•'.repeat(11), '—']);
    expect(text(row(root, 'QUESTION #1').querySelector('.ds-sq-question'))).toBe('Pet?');
  });

  it('reveals the card number, CVV and PIN', () => {
    const root = show('card');
    expect([value(root, 'CARD NUMBER'), value(root, 'CVV'), value(root, 'PIN')]).toEqual(['•••• •••• •••• 1111', '•••', '••••']);
    click(byAria(root, 'Show card number'));
    click(byAria(root, 'Show CVV'));
    click(byAria(root, 'Show PIN'));
    expect([value(root, 'CARD NUMBER'), value(root, 'CVV'), value(root, 'PIN')]).toEqual(['4111 1111 1111 1111', '123', '0000']);
    expect(byAria(root, 'Hide PIN')).not.toBeNull();
  });

  it('hides everything for another entry, and keeps it for the same entry after an edit', () => {
    const root = show('full');
    click(byAria(root, 'Show password'));
    click(byAria(root, 'Reveal answer for question 1'));
    vaultStore.update('full', { phone: '+2' });
    flushSync();
    expect([value(root, 'PASSWORD'), value(root, 'QUESTION #1'), value(root, 'PHONE')]).toEqual(['Zq8!vR2#pL', 'Rexington10', '+2']);
    state.id = 'twin';
    flushSync();
    expect(byAria(root, 'Hide password')).toBeNull();
    state.id = 'full';
    flushSync();
    expect([value(root, 'PASSWORD'), value(root, 'QUESTION #1')]).toEqual(['••••••••••', '•'.repeat(11)]);
  });
});

describe('EntryDetailPane copies', () => {
  it('confirms a copy, reports a failed write', async () => {
    const root = show('full');
    click(byAria(root, 'Copy password'));
    await settle();
    click(byAria(root, 'Copy field #2'));
    await settle();
    expect(board.text).toBe('second');
    board.failWrites = true;
    click(byAria(root, 'Copy username'));
    await settle();
    board.failWrites = false;
    expect(copies).toEqual([
      ['password copied', false],
      ['field #2 copied', false],
      ["Couldn't copy to the clipboard.", true],
    ]);
    expect(board.writes).toBe(3);
  });

  it('draws no copy button for an empty answer, only its reveal button', () => {
    const root = show('full');
    const labels = (n: number) => [...row(root, `QUESTION #${n}`).querySelectorAll('button')].map((b) => b.getAttribute('aria-label'));
    expect(labels(2)).toEqual(['Reveal answer for question 2', 'Copy answer for question 2']);
    expect(labels(3)).toEqual(['Reveal answer for question 3']);
  });

  it('keeps the reveal buttons in line: an empty value leaves a hidden place where its copy button would be', () => {
    const root = show('full');
    const shape = (label: string) =>
      [...row(root, label).querySelector('.actions')!.children].map((c) =>
        c.matches('.copy-slot[aria-hidden="true"]') ? 'slot' : c.tagName,
      );
    expect(shape('QUESTION #2')).toEqual(['BUTTON', 'BUTTON']);
    expect(shape('QUESTION #3')).toEqual(['BUTTON', 'slot']);
  });

  it('copies the card digits, the raw variables, the BASH export and one variable', async () => {
    let root = show('card');
    click(byAria(root, 'Copy card number'));
    await settle();
    expect(board.text).toBe('4111111111111111');
    unmount(app!);
    app = null;
    root = show('env');
    click(button(root, 'Copy raw content'));
    await settle();
    expect(board.text).toBe('# db\nURL="postgres://x"\n\nnot a line\nKEY=v');
    click(button(root, 'Export as BASH variables'));
    await settle();
    expect(board.text).toBe("export URL='postgres://x'\nexport KEY='v'");
    click(byAria(root, 'Copy URL'));
    await settle();
    click(byAria(root, 'Copy KEY name'));
    await settle();
    expect(copies.map((c) => c[0])).toEqual([
      'card number copied',
      'variables copied',
      'BASH variables copied (1 invalid line left out)',
      'URL copied',
      'KEY (name) copied',
    ]);
    expect(board.text).toBe('KEY');
  });
});

describe('EntryDetailPane actions', () => {
  it('pins through the store, which also makes the entry the most recently used', () => {
    const root = show('twin');
    const before = vaultStore.find('twin')!.used;
    click(root.querySelector('.pin-btn'));
    expect(vaultStore.find('twin')!.fav).toBe(true);
    expect(vaultStore.find('twin')!.used).toBeGreaterThan(before);
    expect(text(root.querySelector('.pin-btn'))).toBe('Pinned');
    click(root.querySelector('.edit-btn'));
    expect(calls).toEqual(['edit']);
  });

  it('deletes only after Delete in the confirmation; Cancel, Escape and the backdrop change nothing', async () => {
    const root = show('card');
    const opener = root.querySelector<HTMLButtonElement>('.danger-row')!;
    expect(text(opener)).toBe('Delete folder Permanently remove “Visa” from your vault');
    const dialog = () => document.querySelector('dialog');
    opener.focus();
    click(opener);
    const title = document.getElementById(dialog()!.getAttribute('aria-labelledby')!)!;
    expect(title.textContent).toBe('Delete folder?');
    expect(text(dialog())).toContain('Visa will be removed from your vault. This action cannot be undone.');
    dialog()!.querySelector<HTMLButtonElement>('.btn-ghost')!.focus();
    click(button(dialog()!, 'Cancel'));
    await settle();
    expect([dialog(), document.activeElement]).toEqual([null, opener]);

    click(opener);
    dialog()!.dispatchEvent(new Event('cancel', { cancelable: true }));
    await settle();
    expect(dialog()).toBeNull();
    click(opener);
    dialog()!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await settle();
    expect(dialog()).toBeNull();
    expect([vaultStore.find('card'), calls]).toEqual([expect.anything(), []]);

    click(opener);
    press(dialog(), 'x');
    click(button(dialog()!, 'Delete'));
    expect([vaultStore.find('card'), calls]).toEqual([undefined, ['deleted']]);
  });
});
