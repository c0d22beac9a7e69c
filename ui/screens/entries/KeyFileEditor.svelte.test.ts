import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeNative, flush, type Posted } from '../../testing/fake-native';
import { button, click } from '../../testing/screen';
import KeyFileEditor from './KeyFileEditor.svelte';
import type { KeyFile } from '../../lib/model/records';

type Answer = { ok: boolean; value: unknown } | undefined;
let native: FakeNative;
let reads: Array<(msg: Posted) => Answer>;
let mounted: ReturnType<typeof mount> | null = null;

beforeEach(() => {
  reads = [];
  native = new FakeNative().install().answerWith((msg) => {
    if (msg.cmd === 'shell:dialog|open') return { ok: true, value: '/home/u/file' };
    if (msg.cmd === 'read_key_file') return reads.shift()?.(msg);
    return undefined;
  });
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.replaceChildren();
  delete window.webkit;
});

const file = (name: string, data = 'AAEC'): KeyFile => ({ name, data });
const readsAs = (f: KeyFile) => () => ({ ok: true, value: f });
const readFails = (text: string) => () => ({ ok: false, value: text });

const HINT =
  "Attach small files (under 64 KB each) — e.g. a key, certificate, keystore or config. They're stored encrypted inside the entry.";

function setup(initial: KeyFile[] = []) {
  const props = $state({ files: initial });
  const target = document.body.appendChild(document.createElement('div'));
  mounted = mount(KeyFileEditor, { target, props });
  flushSync();
  const attachButton = () => target.querySelector<HTMLButtonElement>('.key-file-attach')!;
  const names = () => [...target.querySelectorAll('.key-file-name')].map((n) => n.textContent);
  const note = () => target.querySelector('.key-file-note')!;
  const attach = async () => {
    click(attachButton());
    await flush();
    flushSync();
  };
  return { props, target, attachButton, names, note, attach };
}

describe('KeyFileEditor', () => {
  it('starts with no list and the hint, then appends an imported file', async () => {
    const ui = setup();
    expect(ui.target.querySelector('.key-file-rows')).toBeNull();
    expect(ui.note().textContent).toBe(HINT);
    expect(ui.attachButton().textContent!.trim()).toBe('Attach file');

    reads.push(readsAs(file('id_ed25519.key', btoa('x'.repeat(1536)))));
    await ui.attach();
    expect(ui.props.files).toEqual([file('id_ed25519.key', btoa('x'.repeat(1536)))]);
    expect(ui.names()).toEqual(['id_ed25519.key']);
    expect(ui.target.querySelector('.key-file-size')!.textContent).toBe('1.5 KB');
    expect(button(ui.target, '').getAttribute('aria-label')).toBe('Remove id_ed25519.key');
    expect(native.ofCmd('read_key_file')[0].args).toEqual({ path: '/home/u/file' });
  });

  it('ignores the same file twice but attaches a same-named file with other content', async () => {
    const ui = setup([file('a.pem', 'AAAA')]);
    reads.push(readsAs(file('a.pem', 'AAAA')), readsAs(file('a.pem', 'BBBB')));
    await ui.attach();
    expect(ui.props.files).toEqual([file('a.pem', 'AAAA')]);
    await ui.attach();
    expect(ui.props.files).toEqual([file('a.pem', 'AAAA'), file('a.pem', 'BBBB')]);
    expect(ui.names()).toEqual(['a.pem', 'a.pem']);
  });

  it('changes nothing when the dialog is cancelled', async () => {
    native.answerWith((msg) => (msg.cmd === 'shell:dialog|open' ? { ok: true, value: null } : undefined));
    const ui = setup([file('a')]);
    await ui.attach();
    expect(ui.props.files).toEqual([file('a')]);
    expect(native.ofCmd('read_key_file')).toEqual([]);
    expect(ui.target.querySelector('[role="alert"]')).toBeNull();
  });

  it.each([
    ['error.keyFile.tooLarge', 'That file is too large — files must be under 64 KB.'],
    ['error.keyFile.notAFile', "That isn't a readable file."],
    ["Couldn't read key file: Permission denied", "Couldn't read that file."],
    ['error.keyFile.invalidFileName', "Couldn't read that file."],
    ['error.keyFile.somethingNew', "Couldn't read that file."],
    ['error.keyFile.tooLarge|max=1 B', "Couldn't read that file."],
    ['error.vault.missing', "Couldn't read that file."],
  ])('a read refused with %j shows %j and attaches nothing', async (refusal, text) => {
    const ui = setup([file('kept')]);
    reads.push(readFails(refusal));
    await ui.attach();
    const alert = ui.target.querySelector('[role="alert"]')!;
    expect(alert.textContent).toBe(text);
    expect(ui.props.files).toEqual([file('kept')]);
    expect(ui.target.textContent).not.toContain(HINT);
  });

  it('a file of 65,537 bytes: the too-large text ending in 64 KB, nothing attached', async () => {
    const ui = setup();
    reads.push(() => ({ ok: false, value: 'error.keyFile.tooLarge' }));
    await ui.attach();
    expect(ui.target.querySelector('[role="alert"]')!.textContent).toMatch(/64 KB\.$/);
    expect(ui.props.files).toEqual([]);
  });

  it('removing a file after an error clears the error and shows the hint again', async () => {
    const ui = setup([file('a'), file('b'), file('c')]);
    reads.push(readFails('error.keyFile.notAFile'));
    await ui.attach();
    expect(ui.target.querySelector('[role="alert"]')).not.toBeNull();
    click(ui.target.querySelector('[aria-label="Remove b"]'));
    expect(ui.props.files).toEqual([file('a'), file('c')]);
    expect(ui.names()).toEqual(['a', 'c']);
    expect(ui.target.querySelector('[role="alert"]')).toBeNull();
    expect(ui.note().textContent).toBe(HINT);
  });

  it('a new attempt clears the previous error', async () => {
    const ui = setup();
    reads.push(readFails('error.keyFile.notAFile'), readsAs(file('ok')));
    await ui.attach();
    expect(ui.target.querySelector('[role="alert"]')).not.toBeNull();
    await ui.attach();
    expect(ui.target.querySelector('[role="alert"]')).toBeNull();
    expect(ui.props.files).toEqual([file('ok')]);
  });

  it('disables the button at ten files and says so; removing one enables it again', async () => {
    const ten = Array.from({ length: 10 }, (_, i) => file(`f${i}`, btoa(String(i))));
    const ui = setup(ten);
    expect(ui.attachButton().disabled).toBe(true);
    expect(ui.note().textContent).toBe('You can attach up to 10 files.');
    await ui.attach();
    expect(native.ofCmd('shell:dialog|open')).toEqual([]);

    click(ui.target.querySelector('[aria-label="Remove f9"]'));
    expect(ui.attachButton().disabled).toBe(false);
    expect(ui.note().textContent).toBe(HINT);
  });

  it('runs one import at a time, showing that it imports', async () => {
    const ui = setup();
    click(ui.attachButton());
    await flush();
    flushSync();
    expect(ui.attachButton().disabled).toBe(true);
    expect(ui.attachButton().textContent!.trim()).toBe('Importing…');
    click(ui.attachButton());
    await flush();
    expect(native.ofCmd('shell:dialog|open')).toHaveLength(1);

    const read = native.ofCmd('read_key_file')[0];
    native.reply(read.id, true, file('late.key'));
    await flush();
    flushSync();
    expect(ui.attachButton().disabled).toBe(false);
    expect(ui.attachButton().textContent!.trim()).toBe('Attach file');
    expect(ui.props.files).toEqual([file('late.key')]);
    expect(ui.target.querySelector('.key-file-icon')!.innerHTML).toContain('circle');
  });
});
