import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';

import { flushSync } from 'svelte';
import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { storedEntry as entry, storedPayload } from '../../testing/vaultFixtures';
import { button, cleanup, click, press, render, type } from '../../testing/screen';
import { unlockWith } from '../../testing/unlock';
import { languageStore } from '../../stores/language.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { type VaultPayload } from '../../lib/model/vault';
import type { Category, Entry, Note } from '../../lib/model/records';
import ImportVaultModal from './ImportVaultModal.svelte';

let native: Fake;
let onClose: ReturnType<typeof vi.fn<() => void>>;

const march14 = new Date(2025, 2, 14, 12).getTime();
const april2 = new Date(2025, 3, 2, 12).getTime();
const cat = (id: string, label: string): Category => ({ id, label, color: 'cat-red' });
const note = (over: Partial<Note> = {}): Note => ({ id: 'n1', title: 'Wifi', text: 'secret', cat: null, created: 1, used: 1, ...over });

const vaultOf = (entries: Entry[], notes: Note[] = [note({ id: 'local-note', title: 'Door' })]) =>
  storedPayload({
    entries,
    notes,
    settings: { ...storedPayload().settings, checkBreaches: false, categories: [cat('c1', 'Job')] },
  });
const localVault = () => vaultOf([entry({ id: 'e1', name: 'Mail', cat: 'c1' }), entry({ id: 'e2', name: 'Bank' })]);

// An older copy of the vault: "Job" (c1) was still called "Work".
const fileOf = (over: Partial<VaultPayload> = {}) =>
  storedPayload({
    entries: [
      entry({ id: 'e1', name: ' Mail ', cat: 'c1', used: march14 }),
      entry({ id: 'f2', name: 'mail', used: 2 }),
      entry({ id: 'f3', name: 'Shop', used: 3 }),
    ],
    notes: [note({ id: 'local-note', title: 'Door', text: 'other', used: april2 }), note({ id: 'f-n2', title: 'Pins', used: 4 })],
    settings: { ...storedPayload().settings, categories: [cat('c1', 'Work')] },
    ...over,
  });

async function open(vault: VaultPayload = localVault()): Promise<HTMLElement> {
  await unlockWith(native, vault);
  await vi.advanceTimersByTimeAsync(0);
  native.calls = [];
  onClose = vi.fn<() => void>();
  return render(ImportVaultModal, { path: '/home/me/old.kelvo', onClose });
}

async function settle() {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

const input = (root: ParentNode) => root.querySelector<HTMLInputElement>('input[aria-label="Unlock the imported file"]')!;
const dialog = (root: ParentNode) => root.querySelector<HTMLDialogElement>('dialog')!;
const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const stage = (root: ParentNode) => root.querySelector<HTMLElement>('[data-stage]')!.dataset.stage;
const rows = (root: ParentNode) => [...root.querySelectorAll<HTMLElement>('[data-mode]')];
const radio = (root: ParentNode, mode: string) => root.querySelector<HTMLInputElement>(`[data-mode="${mode}"] input`)!;
const notesBox = (root: ParentNode) => root.querySelector<HTMLInputElement>('input[type="checkbox"]');
const store = () => structuredClone({ entries: vaultStore.entries, notes: vaultStore.notes, categories: vaultStore.settings.categories });

function escape(root: ParentNode): void {
  dialog(root).dispatchEvent(new Event('cancel', { cancelable: true }));
  flushSync();
}

/** Opens the dialog and reads `file` with a password. */
async function atMode(file: unknown = fileOf(), vault?: VaultPayload): Promise<HTMLElement> {
  const root = await open(vault);
  native.on('vault_try_import', () => file);
  type(input(root), 'old-master');
  click(button(root, 'Continue'));
  await settle();
  return root;
}

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('password stage', () => {
  it('asks for the file password; continue waits for one, and Enter continues only then', async () => {
    const root = await open();
    expect(text(root.querySelector('h2'))).toBe('Unlock the imported file');
    expect(root.textContent).toContain('Enter the master password used when this file was created.');
    const field = input(root);
    const attrs = ['type', 'placeholder', 'autocomplete', 'autocapitalize', 'autocorrect', 'spellcheck'];
    expect(attrs.map((a) => field.getAttribute(a))).toEqual([
      'password',
      "Imported vault's master password",
      'current-password',
      'off',
      'off',
      'false',
    ]);
    expect(button(root, 'Continue').disabled).toBe(true);
    press(field, 'Enter');
    await settle();
    expect(native.of('vault_try_import')).toHaveLength(0);

    click(root.querySelector('[aria-label="Show password"]'));
    expect(input(root).type).toBe('text');
    expect(root.querySelector('[aria-label="Hide password"]')).not.toBeNull();

    native.hold('vault_try_import');
    type(input(root), 'old-master');
    expect(button(root, 'Continue').disabled).toBe(false);
    press(input(root), 'Enter');
    await settle();
    expect(native.of('vault_try_import').map((c) => c.args)).toEqual([{ sourcePath: '/home/me/old.kelvo', password: 'old-master' }]);
  });

  it('while reading: everything is disabled, continue reads "Working…", and closing is ignored', async () => {
    const root = await open();
    native.hold('vault_try_import');
    type(input(root), 'old-master');
    click(button(root, 'Continue'));
    await settle();
    expect([
      input(root).disabled,
      root.querySelector<HTMLButtonElement>('.eye')!.disabled,
      button(root, 'Cancel').disabled,
      button(root, 'Working…').disabled,
    ]).toEqual([true, true, true, true]);
    escape(root);
    dialog(root).click();
    flushSync();
    expect(onClose).not.toHaveBeenCalled();
    native.open('vault_try_import')[0].resolve(fileOf());
    await settle();
    expect(stage(root)).toBe('mode');
  });

  it.each([
    // reply of vault_try_import → error row
    ['a wrong password', 'error.vault.incorrectMasterOrCorrupted', false, 'Incorrect master password or corrupted vault.'],
    ['a reply without entries', { notes: [], settings: {} }, true, 'The vault file appears to be corrupted.'],
    ['no reply', null, true, 'The vault file appears to be corrupted.'],
    ['entries that are not a list', { entries: 'x' }, true, 'The vault file appears to be corrupted.'],
  ])('%s keeps the password stage with its error and changes nothing', async (_, reply, resolves, shown) => {
    const root = await open();
    const before = store();
    if (resolves) native.on('vault_try_import', () => reply);
    else native.fail('vault_try_import', reply);
    type(input(root), 'guess');
    click(button(root, 'Continue'));
    await settle();
    expect([stage(root), text(root.querySelector('.error'))]).toEqual(['password', shown]);
    expect([input(root).value, input(root).disabled]).toEqual(['guess', false]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(native.of('vault_save')).toHaveLength(0);
    expect(store()).toEqual(before);
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('mode stage', () => {
  it('shows what the file holds, the kept-password note and each mode with its preview', async () => {
    const root = await atMode();
    expect(text(root.querySelector('h2'))).toBe('How should we merge?');
    expect([...root.querySelectorAll('.summary-line')].map(text)).toEqual([
      '3 entries',
      '2 secret notes',
      `Last modified ${new Date(april2).toLocaleDateString('en')}`,
    ]);
    expect(text(root.querySelector('.callout'))).toContain('Your current master password keeps protecting the vault.');
    // " Mail " collides with Mail; "mail" does not (letter case counts).
    expect(rows(root).map((r) => [r.dataset.mode, text(r.querySelector('.preview')), radio(root, r.dataset.mode!).checked])).toEqual([
      ['replace', '3 added', false],
      ['addNew', '2 added · 1 skipped', true],
      ['dateSuffix', '3 added · 1 renamed', false],
    ]);
    expect(rows(root).map((r) => r.classList.contains('selected'))).toEqual([false, true, false]);
    expect(text(root.querySelector('.notes-row'))).toBe('Also import the 2 secret notes');
    expect(notesBox(root)!.checked).toBe(true);
    click(radio(root, 'dateSuffix'));
    expect(rows(root).map((r) => r.classList.contains('selected'))).toEqual([false, false, true]);
  });

  it.each([
    // file entries → previews of replace, addNew, dateSuffix
    ['no collisions', [entry({ name: 'Shop' })], ['1 added', '1 added', '1 added']],
    ['all collide', [entry({ name: 'Mail' }), entry({ name: 'Bank ' })], ['2 added', '0 added · 2 skipped', '2 added · 2 renamed']],
  ])('previews with %s', async (_, entries, previews) => {
    const root = await atMode(fileOf({ entries }));
    expect(rows(root).map((r) => text(r.querySelector('.preview')))).toEqual(previews);
  });

  it('an empty vault forces replace: the other rows are dimmed and disabled and the group says so', async () => {
    const root = await atMode(fileOf(), vaultOf([]));
    expect(text(root.querySelector('.callout'))).toContain(
      'Your current vault is empty, so the imported entries will simply become its content.',
    );
    expect(root.querySelector('[role="radiogroup"]')!.getAttribute('aria-disabled')).toBe('true');
    expect(
      rows(root).map((r) => [
        r.dataset.mode,
        r.classList.contains('off'),
        radio(root, r.dataset.mode!).disabled,
        radio(root, r.dataset.mode!).checked,
      ]),
    ).toEqual([
      ['replace', false, false, true],
      ['addNew', true, true, false],
      ['dateSuffix', true, true, false],
    ]);
    click(button(root, 'Import'));
    await settle();
    expect(onClose).toHaveBeenCalledOnce();
    // New ids for the imported entries; the vault's note stays beside the imported ones.
    expect(vaultStore.entries.map((e) => e.name)).toEqual([' Mail ', 'mail', 'Shop']);
    expect(vaultStore.entries.map((e) => e.id)).not.toContain('e1');
    expect(vaultStore.notes.map((n) => n.title)).toEqual(['Door', `Door (${new Date(april2).toLocaleDateString('en')})`, 'Pins']);
  });

  it('a file without notes shows neither the notes line nor the checkbox, and keeps the vault notes', async () => {
    const root = await atMode(fileOf({ notes: [] }));
    expect([...root.querySelectorAll('.summary-line')].map(text)).toEqual([
      '3 entries',
      `Last modified ${new Date(march14).toLocaleDateString('en')}`,
    ]);
    expect(notesBox(root)).toBeNull();
    const notes = store().notes;
    click(button(root, 'Import'));
    await settle();
    expect(store().notes).toEqual(notes);
  });

  it.each([
    ['cancel', (root: HTMLElement) => click(button(root, 'Cancel'))],
    ['Escape', escape],
    ['the backdrop', (root: HTMLElement) => click(dialog(root))],
  ])('%s closes without changing anything', async (_, close) => {
    for (const at of ['password', 'mode']) {
      const root = at === 'mode' ? await atMode() : await open();
      const before = store();
      close(root);
      expect(onClose).toHaveBeenCalledOnce();
      await vi.advanceTimersByTimeAsync(60_000);
      expect([native.of('vault_save').length, store()]).toEqual([0, before]);
      cleanup();
      await vaultStore.lock({ discardUnsaved: true });
    }
  });
});

describe('importing', () => {
  it('"Add all, rename collisions" brings back dated entries and the old category beside the renamed one, in one save', async () => {
    const root = await atMode();
    native.hold('vault_save');
    click(radio(root, 'dateSuffix'));
    click(button(root, 'Import'));
    await settle();
    // Applying: nothing can be changed or closed.
    expect(stage(root)).toBe('applying');
    expect([button(root, 'Cancel').disabled, button(root, 'Merging…').disabled, notesBox(root)!.disabled]).toEqual([true, true, true]);
    expect(rows(root).every((r) => r.querySelector('input')!.disabled)).toBe(true);
    escape(root);
    click(dialog(root));
    expect(onClose).not.toHaveBeenCalled();

    native.open('vault_save')[0].resolve(null);
    await settle();
    expect(onClose).toHaveBeenCalledOnce();
    const [job, work] = vaultStore.settings.categories;
    expect([job, work.label, work.id === 'c1']).toEqual([cat('c1', 'Job'), 'Work', false]);
    const date = new Date(march14).toLocaleDateString('en');
    expect(vaultStore.entries.map((e) => [e.name, e.cat])).toEqual([
      ['Mail', 'c1'],
      ['Bank', null],
      [` Mail  (${date})`, work.id],
      ['mail', null],
      ['Shop', null],
    ]);
    for (const list of [vaultStore.entries, vaultStore.notes, vaultStore.settings.categories]) {
      expect(new Set(list.map((r) => r.id)).size).toBe(list.length);
    }
    const saves = native.of('vault_save').map((c) => c.args.data as VaultPayload);
    expect(saves).toHaveLength(1);
    expect([saves[0].settings.categories, saves[0].entries.length, saves[0].notes!.length]).toEqual([vaultStore.settings.categories, 5, 3]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(native.of('vault_save')).toHaveLength(1);
  });

  it('writes dates in the interface language', async () => {
    const root = await atMode();
    languageStore.setLang('de');
    try {
      flushSync();
      const date = new Date(march14).toLocaleDateString('de');
      expect(text(root.querySelector('.summary-line:last-child'))).toBe(`Zuletzt geändert am ${new Date(april2).toLocaleDateString('de')}`);
      click(radio(root, 'dateSuffix'));
      click(root.querySelector('.alert-buttons .btn-primary'));
      await settle();
      expect(vaultStore.entries.map((e) => e.name)).toContain(` Mail  (${date})`);
    } finally {
      languageStore.setLang('en');
    }
  });

  it('with the notes choice off, only entries come', async () => {
    const root = await atMode();
    const notes = store().notes;
    click(notesBox(root));
    click(button(root, 'Import'));
    await settle();
    expect(store().notes).toEqual(notes);
    expect(vaultStore.entries.map((e) => e.name)).toEqual(['Mail', 'Bank', 'mail', 'Shop']);
  });

  it('a failed save shows the fallback text, returns to the mode stage and leaves entries, notes and categories as they were', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const root = await atMode();
    const before = store();
    native.fail('vault_save', 'error.vault.invalidPayload');
    click(radio(root, 'dateSuffix'));
    click(button(root, 'Import'));
    await settle();
    expect([stage(root), text(root.querySelector('.error'))]).toEqual(['mode', "Couldn't import the vault. Please try again."]);
    expect([button(root, 'Import').disabled, radio(root, 'dateSuffix').checked]).toEqual([false, true]);
    expect(store()).toEqual(before);
    expect(onClose).not.toHaveBeenCalled();
    // Nothing is left waiting to be written later either.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(native.of('vault_save')).toHaveLength(1);
  });
});
