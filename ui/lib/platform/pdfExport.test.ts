import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeInvoke } from '../../testing/fake-invoke';

const fake = vi.hoisted(() => ({ current: null as FakeInvoke | null }));
vi.mock('./ipc', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.current!.invoke(cmd, args),
  listen: () => Promise.resolve(async () => {}),
}));

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { PDF_MARKER_NOTE } from '../../pdf/pdfText';
import type { Entry } from '../model/records';
import { savePdfExport } from './pdfExport';

const entry = (name: string): Entry => ({
  id: name,
  name,
  user: 'ana',
  url: '',
  color: 'fc-azure',
  strength: 'good',
  used: 0,
  fav: false,
  cat: null,
  password: 'pw',
  email: '',
  phone: '',
  notes: '',
  securityQuestions: [],
  customFields: [],
});

const latin1 = (bytes: number[]) => new TextDecoder('latin1').decode(Uint8Array.from(bytes));

// The writer is a lazily loaded module; its first load is not what these tests time.
let writer: typeof import('../../pdf/VaultPdfWriter');
beforeAll(async () => {
  writer = await import('../../pdf/VaultPdfWriter');
}, 60_000);

let native: Fake;
beforeEach(() => {
  native = new Fake();
  fake.current = native;
});

describe('savePdfExport', () => {
  it.each([null, ''])('gives "cancelled" for the dialog answer %j and writes nothing', async (answer) => {
    native.on('shell:dialog|save', () => answer);
    expect(await savePdfExport([entry('GitHub')], [], [])).toEqual({ kind: 'cancelled' });
    expect(native.of('export_pdf_write')).toEqual([]);
  });

  it.each([
    ['GitHub', false],
    ['Почта', true],
  ])('writes the PDF of %s to the chosen path', async (name, markers) => {
    let sent: number[] = [];
    native
      .on('shell:dialog|save', () => '/home/u/out.pdf')
      .on('export_pdf_write', (args) => {
        sent = [...(args.bytes as number[])];
        return null;
      });
    const result = await savePdfExport([entry(name)], [{ id: 'c', label: 'Work', color: 'teal' }], []);
    expect(result).toEqual({ kind: 'saved', path: '/home/u/out.pdf', markers });
    expect(native.of('shell:dialog|save')[0].args.options).toEqual({
      title: 'Export vault as PDF',
      defaultPath: 'kelvo-vault.pdf',
      filters: [{ name: 'PDF', extensions: ['pdf'] }],
    });
    const [write] = native.of('export_pdf_write');
    expect(write.args.path).toBe('/home/u/out.pdf');
    // The list handed over is wiped once the write has it.
    expect((write.args.bytes as number[]).every((b) => b === 0)).toBe(true);
    const bytes = sent;
    expect(Array.isArray(bytes) && bytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)).toBe(true);
    const text = latin1(bytes);
    expect(text.startsWith('%PDF-1.4\n')).toBe(true);
    expect(text.endsWith('%%EOF\n')).toBe(true);
    expect(text.includes(`(${PDF_MARKER_NOTE})`)).toBe(markers);
  });

  it('passes a write failure through', async () => {
    native.on('shell:dialog|save', () => '/ro/out.pdf').fail('export_pdf_write', "Couldn't write PDF: Permission denied");
    await expect(savePdfExport([entry('a')], [], [])).rejects.toBe("Couldn't write PDF: Permission denied");
  });

  it('builds nothing while the dialog is open', async () => {
    const build = vi.spyOn(writer, 'vaultPdfDocument');
    let builtWhileOpen = -1;
    native.on('shell:dialog|save', () => {
      builtWhileOpen = build.mock.calls.length;
      return '/home/u/out.pdf';
    });
    await savePdfExport([entry('a')], [], []);
    expect([builtWhileOpen, build.mock.calls.length]).toEqual([0, 1]);
    build.mockRestore();
  });

  it('passes a dialog failure through', async () => {
    native.fail('shell:dialog|save', 'no window');
    await expect(savePdfExport([], [], [])).rejects.toBe('no window');
    expect(native.of('export_pdf_write')).toEqual([]);
  });
});
