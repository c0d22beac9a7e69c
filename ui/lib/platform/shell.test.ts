import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../../testing/fake-native';
import { storedPayload } from '../../testing/vaultFixtures';
import { FaviconStore } from '../../stores/favicons.svelte';
import { VaultStore } from '../../stores/vault.svelte';
import { askDialog, getAppVersion, messageDialog, openFileDialog, openUrl, saveFileDialog, type AskDialogOptions } from './shell';

let native: FakeNative;

beforeEach(() => {
  native = new FakeNative().install();
});

afterEach(() => {
  delete window.webkit;
});

describe('shell operations', () => {
  // These names and shapes are what the shell's permission table and dispatcher expect.
  it.each([
    ['getAppVersion', () => getAppVersion(), 'shell:app|version', {}],
    ['openUrl', () => openUrl('https://example.org/help'), 'shell:opener|open_url', { url: 'https://example.org/help' }],
    [
      'openFileDialog',
      () => openFileDialog({ title: 'Import', multiple: false, filters: [{ name: 'CSV', extensions: ['csv'] }] }),
      'shell:dialog|open',
      { options: { title: 'Import', multiple: false, filters: [{ name: 'CSV', extensions: ['csv'] }] } },
    ],
    ['openFileDialog without options', () => openFileDialog(), 'shell:dialog|open', { options: {} }],
    [
      'saveFileDialog',
      () => saveFileDialog({ title: 'Export', defaultPath: 'kelvo-export.pdf' }),
      'shell:dialog|save',
      { options: { title: 'Export', defaultPath: 'kelvo-export.pdf' } },
    ],
    ['messageDialog with a title', () => messageDialog('Saved.', 'Kelvo'), 'shell:dialog|message', { message: 'Saved.', title: 'Kelvo' }],
    [
      'messageDialog with options',
      () => messageDialog('Delete?', { title: 'Kelvo', kind: 'warning', buttons: { yes: 'All', no: 'One', cancel: 'None' } }),
      'shell:dialog|message',
      { message: 'Delete?', title: 'Kelvo', kind: 'warning', buttons: { yes: 'All', no: 'One', cancel: 'None' } },
    ],
    ['messageDialog bare', () => messageDialog('Hi'), 'shell:dialog|message', { message: 'Hi' }],
  ])('%s sends its command', (_name, call, cmd, args) => {
    void call();
    expect(native.last()).toMatchObject({ cmd });
    expect(native.last().args).toEqual(args);
  });

  it('answers with the reply value and passes refusals on as text', async () => {
    const version = getAppVersion();
    native.reply(native.last().id, true, '0.1.16');
    await expect(version).resolves.toBe('0.1.16');

    const opened = openUrl('file:///etc/passwd');
    native.reply(native.last().id, false, 'url not allowed by the opener scope');
    await expect(opened).rejects.toBe('url not allowed by the opener scope');
  });
});

describe('askDialog', () => {
  const discard = { okLabel: 'Discard', cancelLabel: 'Keep editing' };

  it.each<[string, string | AskDialogOptions | undefined, unknown, string, boolean]>([
    ['no title', undefined, 'YesNo', 'Yes', true],
    ['a title', 'Unsaved changes', 'YesNo', 'Yes', true],
    ['a title', 'Unsaved changes', 'YesNo', 'No', false],
    ['both labels', discard, { ok: 'Discard', cancel: 'Keep editing' }, 'Discard', true],
    ['both labels', discard, { ok: 'Discard', cancel: 'Keep editing' }, 'Keep editing', false],
    ['both labels', discard, { ok: 'Discard', cancel: 'Keep editing' }, 'Yes', false],
    ['only okLabel', { okLabel: 'Delete' }, { ok: 'Delete', cancel: 'No' }, 'Delete', true],
    ['only okLabel', { okLabel: 'Delete' }, { ok: 'Delete', cancel: 'No' }, 'Yes', false],
    ['only cancelLabel', { cancelLabel: 'Stay' }, { ok: 'Yes', cancel: 'Stay' }, 'Yes', true],
    ['only cancelLabel', { cancelLabel: 'Stay' }, { ok: 'Yes', cancel: 'Stay' }, 'Stay', false],
    ['title and kind only', { title: 'T', kind: 'warning' }, 'YesNo', 'Yes', true],
  ])('with %s (%j) uses buttons %j; pressing "%s" answers %s', async (_name, second, buttons, pressed, expected) => {
    const answer = askDialog('Discard unsaved changes?', second);
    const msg = native.last();
    expect(msg.cmd).toBe('shell:dialog|message');
    expect(msg.args).toMatchObject({ message: 'Discard unsaved changes?', buttons });
    native.reply(msg.id, true, pressed);
    await expect(answer).resolves.toBe(expected);
  });

  it('passes title and kind on', () => {
    void askDialog('Discard unsaved changes?', { title: 'Unsaved changes', kind: 'warning', ...discard });
    expect(native.last().args).toEqual({
      message: 'Discard unsaved changes?',
      title: 'Unsaved changes',
      kind: 'warning',
      buttons: { ok: 'Discard', cancel: 'Keep editing' },
    });
  });

  it('rejects when the dialog fails', async () => {
    const answer = askDialog('Leave?', 'Kelvo');
    native.reply(native.last().id, false, 'dialog already open');
    await expect(answer).rejects.toBe('dialog already open');
  });
});

describe('a dialog left open across a lock', () => {
  // the dialog, its command, what the user answers, what the caller gets
  const dialogs: Array<[string, () => Promise<unknown>, string, unknown, unknown, unknown]> = [
    [
      'the discard question',
      () => askDialog('Discard?', { okLabel: 'Discard', cancelLabel: 'Keep editing' }),
      'shell:dialog|message',
      'Discard',
      true,
      false,
    ],
    [
      'the save dialog',
      () => saveFileDialog({ defaultPath: 'kelvo-export.pdf' }),
      'shell:dialog|save',
      '/home/me/kelvo-export.pdf',
      '/home/me/kelvo-export.pdf',
      null,
    ],
    ['the open dialog', () => openFileDialog(), 'shell:dialog|open', '/home/me/vault.kelvo', '/home/me/vault.kelvo', null],
  ];

  it.each(dialogs.flatMap(([what, ...rest]) => [[what, false, ...rest] as const, [what, true, ...rest] as const]))(
    '%s, locked meanwhile: %s',
    async (_what, locked, open, cmd, answer, kept, dismissed) => {
      native
        .answerWith(() => ({ ok: true, value: null }))
        .on('vault_unlock', () => ({ payload: storedPayload(), kdfUpgraded: false }))
        .fail('gdrive_manual_sync', 'error.gdrive.notConnected')
        .hold(cmd);
      const store = new VaultStore({ favicons: new FaviconStore() });
      await store.unlock('master');
      const asked = open();
      await vi.waitFor(() => expect(native.open(cmd)).toHaveLength(1));
      if (locked) await store.lock();
      native.resolve(native.open(cmd)[0], answer);
      // Answered after the lock it is dismissed: what it was opened for is gone.
      await expect(asked).resolves.toEqual(locked ? dismissed : kept);
    },
  );
});
