import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';
vi.mock('../../stores/nav.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/nav.svelte')>();
  return { ...real, navStore: new real.NavStore(null) };
});
const pdf = vi.hoisted(() => ({ save: vi.fn() }));
vi.mock('../../lib/platform/pdfExport', () => ({ savePdfExport: (...args: unknown[]) => pdf.save(...args) }));

import { flushSync } from 'svelte';
import type { Category, Entry, Note } from '../../lib/model/records';
import type { PdfSaveResult } from '../../lib/platform/pdfExport';
import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { makeEntry } from '../../testing/entryFixtures';
import { button, cleanup, click, render } from '../../testing/screen';
import { unlockWith } from '../../testing/unlock';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { newVaultPayload } from '../../lib/model/vault';
import ExportScreen from './ExportScreen.svelte';

let native: Fake;

const note = (id: string, title: string): Note => ({ id, title, text: 'body', cat: null, created: 1, used: 1 });
const work: Category = { id: 'c-work', label: 'Work', color: 'cat-red' };

async function show(entries: Entry[], notes: Note[] = []): Promise<HTMLElement> {
  const payload = newVaultPayload();
  payload.entries = entries;
  payload.notes = notes;
  payload.settings.categories = [work];
  payload.settings.checkBreaches = false;
  await unlockWith(native, payload);
  await vi.advanceTimersByTimeAsync(0);
  navStore.go('home', null, { replace: true });
  navStore.go('settings');
  navStore.go('export');
  native.calls = [];
  return render(ExportScreen);
}

const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const q = <T extends Element = HTMLElement>(root: ParentNode, sel: string) => root.querySelector<T & Element>(sel);
const encryptedCard = (root: ParentNode) => q<HTMLButtonElement>(root, '[data-export-encrypted]')!;
const pdfCard = (root: ParentNode) => q<HTMLButtonElement>(root, '[data-export-pdf]')!;
const dialog = () => document.querySelector<HTMLDialogElement>('[data-pdf-dialog]');
const groupOf = (kind: string) => dialog()!.querySelector<HTMLElement>(`[data-group="${kind}"]`)!;
const count = (kind: string) => text(groupOf(kind).querySelector('[data-count]'));
const fold = (kind: string) => groupOf(kind).querySelector<HTMLButtonElement>('.fold')!;
const boxes = (kind: string) => [...groupOf(kind).querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
const confirmButton = () => dialog()!.querySelector<HTMLButtonElement>('[data-pdf-confirm]')!;
const escape = () => {
  dialog()!.dispatchEvent(new Event('cancel', { cancelable: true }));
  flushSync();
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  pdf.save.mockReset();
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  flushSync();
  vi.useRealTimers();
});

describe('export screen', () => {
  it.each([
    // entries, notes → cards enabled, empty note shown
    [0, 0, false, true],
    [0, 2, true, false],
    [1, 0, true, false],
  ])('with %i entries and %i notes the cards are enabled: %s', async (e, n, enabled, note_) => {
    const root = await show(
      Array.from({ length: e }, () => makeEntry()),
      Array.from({ length: n }, (_, i) => note(`n${i}`, `Note ${i}`)),
    );
    expect([encryptedCard(root).disabled, pdfCard(root).disabled]).toEqual([!enabled, !enabled]);
    expect(q(root, '[data-export-empty]') !== null).toBe(note_);
    if (note_)
      expect(text(q(root, '[data-export-empty]'))).toBe(
        "There's nothing to export yet. Add at least one entry to your vault before saving a copy.",
      );
    expect([text(q(root, '#export-title')), text(q(root, '.nav-back'))]).toEqual(['Export your data', 'Settings']);
    expect(text(q(root, '[data-export-encrypted] code'))).toBe('.kelvo');
  });

  describe('encrypted copy', () => {
    it('saves through the save dialog and shows the path for 5 s after the last save', async () => {
      const root = await show([makeEntry()]);
      let answer = '/home/u/one.kelvo';
      native.on('shell:dialog|save', () => answer).hold('vault_export_encrypted');

      click(encryptedCard(root));
      await settle();
      expect([text(q(root, '[data-export-encrypted] .pill')), encryptedCard(root).disabled]).toEqual(['Saving…', true]);
      // A second press while saving starts nothing.
      click(encryptedCard(root));
      await settle();
      expect(native.of('shell:dialog|save')).toHaveLength(1);
      expect(native.of('vault_export_encrypted').map((c) => c.args)).toEqual([{ destPath: '/home/u/one.kelvo' }]);

      native.open('vault_export_encrypted')[0].resolve(null);
      native.release('vault_export_encrypted');
      await settle();
      expect(text(q(root, '[data-export-saved]'))).toBe('Saved to /home/u/one.kelvo');
      expect([text(q(root, '[data-export-encrypted] .pill')), encryptedCard(root).disabled]).toEqual(['Save encrypted vault', false]);

      await vi.advanceTimersByTimeAsync(3000);
      answer = '/home/u/two.kelvo';
      click(encryptedCard(root));
      await settle();
      expect(text(q(root, '[data-export-saved]'))).toBe('Saved to /home/u/two.kelvo');
      // The newer save restarts the time.
      await vi.advanceTimersByTimeAsync(4999);
      flushSync();
      expect(q(root, '[data-export-saved]')).not.toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      flushSync();
      expect(q(root, '[data-export-saved]')).toBeNull();
    });

    it('a change still waiting to be saved is written before the copy is made', async () => {
      const entry = makeEntry();
      const root = await show([entry]);
      native
        .on('shell:dialog|save', () => '/home/u/one.kelvo')
        .on('vault_save', () => null)
        .on('vault_export_encrypted', () => null);
      vaultStore.update(entry.id, { name: 'Renamed just now' });
      click(encryptedCard(root));
      await settle();
      const order = native.calls.map((c) => c.cmd).filter((c) => c === 'vault_save' || c === 'vault_export_encrypted');
      expect(order).toEqual(['vault_save', 'vault_export_encrypted']);
    });

    it('a cancelled dialog shows nothing and sends no copy', async () => {
      const root = await show([makeEntry()]);
      native.on('shell:dialog|save', () => null);
      click(encryptedCard(root));
      await settle();
      expect(native.of('vault_export_encrypted')).toEqual([]);
      expect([q(root, '[data-export-saved]'), q(root, '[data-export-error]'), encryptedCard(root).disabled]).toEqual([null, null, false]);
    });

    it.each([
      ['error.vault.missing', 'No vault was found on this device.'],
      ['disk on fire', "Couldn't save the encrypted vault. Please try again."],
      [new Error('boom'), "Couldn't save the encrypted vault. Please try again."],
    ])('a failure %s reads %s, and the next try clears it', async (error, shown) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      const root = await show([makeEntry()]);
      native.on('shell:dialog|save', () => '/x.kelvo').fail('vault_export_encrypted', error);
      click(encryptedCard(root));
      await settle();
      expect(text(q(root, '[data-export-error]'))).toBe(shown);
      native.on('vault_export_encrypted', () => null);
      click(encryptedCard(root));
      await settle();
      expect([q(root, '[data-export-error]'), text(q(root, '[data-export-saved]'))]).toEqual([null, 'Saved to /x.kelvo']);
    });
  });

  describe('PDF dialog', () => {
    const five = () => ['Mail', 'Bank', '', 'Shop', 'Work'].map((name) => makeEntry({ name }));

    it('opens with every entry and no note, one group open at a time', async () => {
      const root = await show(five(), [note('n1', 'Wifi'), note('n2', '')]);
      click(pdfCard(root));
      expect(text(dialog()!.querySelector('h2'))).toBe('Export as PDF?');
      expect([count('entries'), count('notes')]).toEqual(['5 of 5 selected', '0 of 2 selected']);
      expect(boxes('entries').map((b) => [text(b.parentElement), b.checked])).toEqual([
        ['Mail', true],
        ['Bank', true],
        ['(unnamed)', true],
        ['Shop', true],
        ['Work', true],
      ]);
      expect([fold('entries').getAttribute('aria-expanded'), fold('notes').getAttribute('aria-expanded')]).toEqual(['true', 'false']);
      expect(boxes('notes')).toEqual([]);
      // The fold names only a list that is there.
      const controlled = fold('entries').getAttribute('aria-controls')!;
      expect(document.getElementById(controlled)?.contains(boxes('entries')[0])).toBe(true);
      expect(fold('notes').hasAttribute('aria-controls')).toBe(false);

      click(fold('notes'));
      expect([fold('entries').getAttribute('aria-expanded'), fold('notes').getAttribute('aria-expanded')]).toEqual(['false', 'true']);
      expect([boxes('entries').length, boxes('notes').map((b) => text(b.parentElement))]).toEqual([0, ['Wifi', '(untitled)']]);
      click(fold('notes'));
      expect([fold('entries').getAttribute('aria-expanded'), fold('notes').getAttribute('aria-expanded')]).toEqual(['false', 'false']);
    });

    it('deselect all and select all toggle every entry, and Export needs a tick', async () => {
      const root = await show(five());
      click(pdfCard(root));
      const toggle = () => groupOf('entries').querySelector<HTMLButtonElement>('[data-select-all]')!;
      expect([text(toggle()), confirmButton().disabled]).toEqual(['Deselect all', false]);
      click(toggle());
      expect([count('entries'), text(toggle()), confirmButton().disabled]).toEqual(['0 of 5 selected', 'Select all', true]);
      expect(boxes('entries').every((b) => !b.checked)).toBe(true);
      click(toggle());
      expect([count('entries'), text(toggle())]).toEqual(['5 of 5 selected', 'Deselect all']);
      click(boxes('entries')[1]);
      expect([count('entries'), text(toggle())]).toEqual(['4 of 5 selected', 'Select all']);
      // An empty notes group has no select-all button, and says so when opened.
      expect(groupOf('notes').querySelector('[data-select-all]')).toBeNull();
      click(fold('notes'));
      expect(text(groupOf('notes').querySelector('.group-empty'))).toBe('No secret notes in this vault.');
    });

    it('a vault of notes only starts with nothing ticked; a ticked note enables Export', async () => {
      const root = await show([], [note('n1', 'Wifi')]);
      click(pdfCard(root));
      expect([count('entries'), count('notes'), confirmButton().disabled]).toEqual(['0 of 0 selected', '0 of 1 selected', true]);
      expect(text(groupOf('entries').querySelector('.group-empty'))).toBe('No entries in this vault.');
      click(fold('notes'));
      click(boxes('notes')[0]);
      expect(confirmButton().disabled).toBe(false);
    });

    it('sends the ticked records in vault order with every category; while it runs nothing closes the dialog', async () => {
      const entries = five();
      const root = await show(entries, [note('n1', 'Wifi'), note('n2', 'Alarm')]);
      click(pdfCard(root));
      click(boxes('entries')[0]);
      click(fold('notes'));
      click(boxes('notes')[1]);
      click(boxes('notes')[0]);
      const run = deferred<PdfSaveResult>();
      pdf.save.mockReturnValue(run.promise);

      click(confirmButton());
      expect(pdf.save).toHaveBeenCalledTimes(1);
      const [sentEntries, sentCategories, sentNotes] = pdf.save.mock.calls[0];
      expect((sentEntries as Entry[]).map((e) => e.name)).toEqual(['Bank', '', 'Shop', 'Work']);
      expect(sentCategories).toEqual([work]);
      expect((sentNotes as Note[]).map((n) => n.id)).toEqual(['n1', 'n2']);

      expect([text(confirmButton()), confirmButton().disabled]).toEqual(['Saving…', true]);
      const controls = [...dialog()!.querySelectorAll<HTMLButtonElement | HTMLInputElement>('button, input')];
      expect(controls.filter((c) => !c.disabled)).toEqual([]);
      escape();
      click(dialog()!);
      click(confirmButton());
      expect([dialog() !== null, pdf.save.mock.calls.length]).toEqual([true, 1]);

      run.resolve({ kind: 'saved', path: '/home/u/vault.pdf', markers: false });
      await settle();
      expect(dialog()).toBeNull();
      expect(text(q(root, '[data-pdf-saved]'))).toBe('Saved to /home/u/vault.pdf');
      expect(q(root, '[data-pdf-markers]')).toBeNull();
      await vi.advanceTimersByTimeAsync(5000);
      flushSync();
      expect(q(root, '[data-pdf-saved]')).toBeNull();
    });

    it('names the <U+code> markers by the saved path when the file has them', async () => {
      const root = await show([makeEntry({ name: 'пароль' })]);
      pdf.save.mockResolvedValue({ kind: 'saved', path: '/p.pdf', markers: true });
      click(pdfCard(root));
      click(confirmButton());
      await settle();
      expect(text(q(root, '[data-pdf-markers]'))).toBe("Some characters can't be shown in a PDF, so they are written as <U+code>.");
      await vi.advanceTimersByTimeAsync(5000);
      flushSync();
      expect([q(root, '[data-pdf-saved]'), q(root, '[data-pdf-markers]')]).toEqual([null, null]);
    });

    it('a cancelled save keeps the dialog open with its selection', async () => {
      const root = await show(five());
      pdf.save.mockResolvedValue({ kind: 'cancelled' });
      click(pdfCard(root));
      click(boxes('entries')[2]);
      click(confirmButton());
      await settle();
      expect([dialog() !== null, count('entries'), dialog()!.querySelector('[data-pdf-error]')]).toEqual([true, '4 of 5 selected', null]);
      expect([confirmButton().disabled, text(confirmButton())]).toEqual([false, 'Export']);
      expect(q(root, '[data-pdf-saved]')).toBeNull();
    });

    it.each([
      ['error.vault.missing', 'No vault was found on this device.'],
      ["Couldn't write PDF: No space left on device", "Couldn't save the PDF. Please try again."],
    ])('a failure %s reads %s, and the dialog is rebuilt on the next opening', async (error, shown) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      const root = await show(five(), [note('n1', 'Wifi')]);
      pdf.save.mockRejectedValue(error);
      click(pdfCard(root));
      click(boxes('entries')[0]);
      click(fold('notes'));
      click(boxes('notes')[0]);
      click(confirmButton());
      await settle();
      expect(text(dialog()!.querySelector('[data-pdf-error]'))).toBe(shown);
      expect(q(root, '[data-pdf-saved]')).toBeNull();

      click(button(dialog()!, 'Cancel'));
      expect(dialog()).toBeNull();
      click(pdfCard(root));
      expect([count('entries'), count('notes'), dialog()!.querySelector('[data-pdf-error]')]).toEqual([
        '5 of 5 selected',
        '0 of 1 selected',
        null,
      ]);
      expect(fold('entries').getAttribute('aria-expanded')).toBe('true');
      escape();
      expect(dialog()).toBeNull();
    });
  });
});
