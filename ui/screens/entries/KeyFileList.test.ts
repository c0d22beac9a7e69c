import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, flush } from '../../testing/fake-native';
import { cleanup, click, render } from '../../testing/screen';
import KeyFileList from './KeyFileList.svelte';
import type { KeyFile } from '../../lib/model/records';

let native: FakeNative;

beforeEach(() => {
  native = new FakeNative().install();
});

afterEach(() => {
  cleanup();
  delete window.webkit;
});

const files: KeyFile[] = [
  { name: 'deploy.key', data: btoa('k'.repeat(300)) },
  { name: 'cert.pem', data: btoa('c'.repeat(2048)) },
  { name: 'deploy.key', data: btoa('other') },
];

function show(list: KeyFile[] = files) {
  const onToast = vi.fn();
  const root = render(KeyFileList, { files: list, onToast });
  const exportButtons = () => [...root.querySelectorAll<HTMLButtonElement>('.key-file-export')];
  return { root, onToast, exportButtons };
}

async function settle() {
  await flush();
  flushSync();
}

describe('KeyFileList', () => {
  it('shows each file with its icon, name, size and an export button', () => {
    const { root, exportButtons } = show();
    const rows = [...root.querySelectorAll('.key-file-row')];
    expect(rows.map((r) => [r.querySelector('.key-file-name')!.textContent, r.querySelector('.key-file-size')!.textContent])).toEqual([
      ['deploy.key', '300 B'],
      ['cert.pem', '2.0 KB'],
      ['deploy.key', '5 B'],
    ]);
    expect(exportButtons().map((b) => b.getAttribute('aria-label'))).toEqual(['Export deploy.key', 'Export cert.pem', 'Export deploy.key']);
    // The key icon has a round head; the file icon has none.
    expect(rows.map((r) => r.querySelector('.key-file-icon circle') !== null)).toEqual([true, false, true]);
  });

  it.each([
    ['saved', { ok: true, value: '/home/u/cert.pem' }, { ok: true, value: null }, [['Saved cert.pem', false]]],
    ['cancelled', { ok: true, value: null }, undefined, []],
    [
      'failed to write',
      { ok: true, value: '/ro/cert.pem' },
      { ok: false, value: "Couldn't write key file: EROFS" },
      [["Couldn't export the file.", true]],
    ],
    ['failed to open the dialog', { ok: false, value: 'no window' }, undefined, [["Couldn't export the file.", true]]],
    // A refusal in its own words is a failure all the same.
    [
      "refused over one of Kelvo's own files",
      { ok: true, value: '/d/vault.kelvo' },
      { ok: false, value: 'error.userFile.ownFile' },
      [['Kelvo keeps its own files there, and saving would replace one. Choose another name or folder.', true]],
    ],
  ])('an export that is %s', async (_, dialog, write, toasts) => {
    native.answerWith((msg) => (msg.cmd === 'shell:dialog|save' ? dialog : msg.cmd === 'write_key_file' ? write : undefined));
    const { onToast, exportButtons } = show();
    click(exportButtons()[1]);
    await settle();
    expect(onToast.mock.calls).toEqual(toasts);
    expect(exportButtons().every((b) => !b.disabled)).toBe(true);
  });

  it('reports data that is not base64 as a failed export, without a dialog', async () => {
    const { onToast, exportButtons } = show([{ name: 'bad.bin', data: '%%%' }]);
    click(exportButtons()[0]);
    await settle();
    expect(onToast).toHaveBeenCalledExactlyOnceWith("Couldn't export the file.", true);
    expect(native.posted).toEqual([]);
  });

  it('runs one export at a time: every button is disabled while one runs', async () => {
    const { onToast, exportButtons } = show();
    click(exportButtons()[0]);
    await settle();
    expect(exportButtons().map((b) => b.disabled)).toEqual([true, true, true]);
    click(exportButtons()[2]);
    await settle();
    expect(native.ofCmd('shell:dialog|save')).toHaveLength(1);
    expect(native.ofCmd('shell:dialog|save')[0].args).toEqual({
      options: { title: 'Export file', defaultPath: 'deploy.key', filters: [{ name: 'KEY', extensions: ['key'] }] },
    });

    native.reply(native.ofCmd('shell:dialog|save')[0].id, true, '/home/u/deploy.key');
    await settle();
    const write = native.ofCmd('write_key_file');
    expect(write.map((m) => m.args)).toEqual([{ path: '/home/u/deploy.key', bytes: Array(300).fill(107) }]);
    expect(exportButtons().map((b) => b.disabled)).toEqual([true, true, true]);

    native.reply(write[0].id, true, null);
    await settle();
    expect(onToast).toHaveBeenCalledExactlyOnceWith('Saved deploy.key', false);
    expect(exportButtons().map((b) => b.disabled)).toEqual([false, false, false]);
  });

  it('draws an empty list for no files', () => {
    expect(show([]).root.querySelectorAll('li')).toHaveLength(0);
  });
});
