import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeNative, flush, type Posted } from '../../testing/fake-native';
import { exportKeyFile, fileExtension, formatFileSize, importKeyFile, keyFileByteSize, keyFileIcon, keyFileMaxBytes } from './keyFiles';

type Answer = { ok: boolean; value: unknown };
let native: FakeNative;
let answers: Record<string, (msg: Posted) => Answer>;

beforeEach(() => {
  answers = {};
  native = new FakeNative().install().answerWith((msg) => answers[msg.cmd]?.(msg));
});

afterEach(() => {
  delete window.webkit;
});

const ok = (value: unknown) => () => ({ ok: true, value });
const fail = (value: string) => () => ({ ok: false, value });
const b64 = (n: number) => btoa('x'.repeat(n));

describe('keyFileByteSize', () => {
  it.each([0, 1, 2, 3, 4, 5, 100, 1023, keyFileMaxBytes, keyFileMaxBytes + 1])('%i bytes', (n) => {
    expect(keyFileByteSize({ data: b64(n) })).toBe(n);
  });
});

describe('formatFileSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1280, '1.3 KB'],
    [10189, '10.0 KB'],
    [10240, '10 KB'],
    [10751, '10 KB'],
    [10752, '11 KB'],
    [65536, '64 KB'],
  ])('%i → %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe('fileExtension and keyFileIcon', () => {
  it.each([
    ['id_ed25519.KEY', 'key', 'key'],
    ['server.key', 'key', 'key'],
    ['cert.pem', 'pem', 'file'],
    ['archive.tar.gz', 'gz', 'file'],
    ['.key', '', 'file'],
    ['noext', '', 'file'],
    ['trailing.', '', 'file'],
    ['', '', 'file'],
  ])('%j → %j, icon %s', (name, ext, icon) => {
    expect(fileExtension(name)).toBe(ext);
    expect(keyFileIcon({ name })).toBe(icon);
  });
});

describe('importKeyFile', () => {
  const file = { name: 'id.key', data: 'AAEC' };

  it('opens one file with no filter, reads it and answers the file', async () => {
    answers['shell:dialog|open'] = ok('/home/u/id.key');
    answers.read_key_file = ok(file);
    expect(await importKeyFile()).toEqual({ kind: 'imported', file });
    expect(native.ofCmd('shell:dialog|open')[0].args).toEqual({
      options: { title: 'Import file', multiple: false, directory: false },
    });
    expect(native.ofCmd('read_key_file')[0].args).toEqual({ path: '/home/u/id.key' });
  });

  it.each([
    [null, 'cancelled', null],
    ['', 'cancelled', null],
    [[], 'cancelled', null],
    [['/a.key', '/b.key'], 'imported', '/a.key'],
  ])('dialog answer %j → %s', async (answer, kind, path) => {
    answers['shell:dialog|open'] = ok(answer);
    answers.read_key_file = ok(file);
    expect((await importKeyFile()).kind).toBe(kind);
    expect(native.ofCmd('read_key_file').map((m) => m.args)).toEqual(path ? [{ path }] : []);
  });

  it.each(['error.keyFile.tooLarge', 'error.keyFile.notAFile', "Couldn't read key file: Permission denied"])(
    'passes the rejection %j through',
    async (text) => {
      answers['shell:dialog|open'] = ok('/x');
      answers.read_key_file = fail(text);
      await expect(importKeyFile()).rejects.toBe(text);
    },
  );
});

describe('exportKeyFile', () => {
  it('offers a filter for the extension, proposes the name and writes the decoded bytes', async () => {
    answers['shell:dialog|save'] = ok('/home/u/out/server.pem');
    answers.write_key_file = ok(null);
    const all = Array.from({ length: 256 }, (_, i) => i);
    const data = btoa(String.fromCharCode(...all));
    expect(await exportKeyFile({ name: 'server.PEM', data })).toEqual({ kind: 'saved', path: '/home/u/out/server.pem' });
    expect(native.ofCmd('shell:dialog|save')[0].args).toEqual({
      options: { title: 'Export file', defaultPath: 'server.PEM', filters: [{ name: 'PEM', extensions: ['pem'] }] },
    });
    expect(native.ofCmd('write_key_file')[0].args).toEqual({ path: '/home/u/out/server.pem', bytes: all });
  });

  it.each([
    ['config', 'config'],
    ['', 'exported-file'],
    ['../../.ssh/authorized_keys', 'authorized_keys'],
    ['/etc/passwd', 'passwd'],
    ['C:\\Users\\u\\id.key', 'id.key'],
    ['dir/', 'exported-file'],
    ['..', 'exported-file'],
    ['a/..', 'exported-file'],
    ['we\u0000ird\nna\u001bme\u007f\u0085.txt', 'weirdname.txt'],
    ['\n\t\r', 'exported-file'],
    ['ünï cödé 🔑.key', 'ünï cödé 🔑.key'],
  ])('proposes %j as %j', async (name, proposed) => {
    answers['shell:dialog|save'] = ok(null);
    expect(await exportKeyFile({ name, data: 'AA==' })).toEqual({ kind: 'cancelled' });
    const options = native.ofCmd('shell:dialog|save')[0].args!.options as Record<string, unknown>;
    expect(options.defaultPath).toBe(proposed);
    const ext = fileExtension(proposed);
    expect(options.filters).toEqual(ext ? [{ name: ext.toUpperCase(), extensions: [ext] }] : undefined);
    expect(native.ofCmd('write_key_file')).toEqual([]);
  });

  it('offers no filter for a name without an extension', async () => {
    answers['shell:dialog|save'] = ok('');
    expect(await exportKeyFile({ name: 'config', data: '' })).toEqual({ kind: 'cancelled' });
    expect(native.ofCmd('shell:dialog|save')[0].args).toEqual({ options: { title: 'Export file', defaultPath: 'config' } });
  });

  it('rejects data that is not base64 before any dialog opens', async () => {
    await expect(exportKeyFile({ name: 'a.key', data: '***' })).rejects.toBeDefined();
    await flush();
    expect(native.posted).toEqual([]);
  });

  it('passes a write failure through', async () => {
    answers['shell:dialog|save'] = ok('/ro/a.key');
    answers.write_key_file = fail("Couldn't write key file: Read-only file system");
    await expect(exportKeyFile({ name: 'a.key', data: 'AA==' })).rejects.toBe("Couldn't write key file: Read-only file system");
  });
});
