import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeInvoke } from '../../testing/fake-invoke';

const fake = vi.hoisted(() => ({ current: null as FakeInvoke | null }));
vi.mock('./ipc', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.current!.invoke(cmd, args),
}));

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { FakeClipboard } from '../../testing/fake-clipboard';
import { cancelClipboardClear, configureClipboard, copyToClipboard, copyWithToast, resetClipboardForTests } from './clipboard';

let native: Fake;
let board: FakeClipboard;

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  board = new FakeClipboard();
  resetClipboardForTests();
  configureClipboard({ clipboard: () => board, clearClipboard: () => true });
});

afterEach(() => {
  resetClipboardForTests();
  vi.useRealTimers();
});

const cmds = () => native.calls.map((c) => c.cmd);

describe('copyToClipboard', () => {
  it('writes, replaces the pending clear and schedules a new one for 30 s', async () => {
    expect(await copyToClipboard('s3cret')).toBe(true);
    expect(board.text).toBe('s3cret');
    expect(cmds()).toEqual(['cancel_clipboard_clear', 'schedule_clipboard_clear']);
    expect(native.calls[1].args).toEqual({ value: 's3cret', afterSecs: 30 });
  });

  it('schedules nothing with clearing off', async () => {
    configureClipboard({ clearClipboard: () => false });
    expect(await copyToClipboard('x')).toBe(true);
    expect(cmds()).toEqual(['cancel_clipboard_clear']);
  });

  it('an empty value writes nothing and leaves a pending clear alone', async () => {
    board.text = 'before';
    for (const v of ['', null, undefined]) expect(await copyToClipboard(v)).toBe(false);
    expect(board.text).toBe('before');
    expect(cmds()).toEqual([]);
  });

  it('a refused write answers false and schedules nothing', async () => {
    board.failWrites = true;
    expect(await copyToClipboard('x')).toBe(false);
    expect(cmds()).toEqual([]);
    configureClipboard({ clipboard: () => undefined });
    expect(await copyToClipboard('x')).toBe(false);
  });

  it('falls back to a page timer that clears only its own text', async () => {
    native.fail('schedule_clipboard_clear', 'schedule_clipboard_clear: refused');
    await copyToClipboard('mine');
    await vi.advanceTimersByTimeAsync(29_999);
    expect(board.text).toBe('mine');
    await vi.advanceTimersByTimeAsync(1);
    expect(board.text).toBe('');

    await copyToClipboard('mine again');
    board.text = 'copied elsewhere';
    await vi.advanceTimersByTimeAsync(30_000);
    expect(board.text).toBe('copied elsewhere');
  });

  it('a second copy restarts the page timer; cancelling stops it', async () => {
    native.fail('schedule_clipboard_clear', 'no');
    await copyToClipboard('a');
    await vi.advanceTimersByTimeAsync(20_000);
    await copyToClipboard('a');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(board.text).toBe('a');
    await cancelClipboardClear();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(board.text).toBe('a');
  });
});

describe('copyWithToast', () => {
  it('confirms only a copy that happened', async () => {
    const shown: string[] = [];
    await copyWithToast('v', 'copied', 'failed', (t) => shown.push(t));
    board.failWrites = true;
    await copyWithToast('v', 'copied', 'failed', (t) => shown.push(t));
    await copyWithToast('', 'copied', 'failed', (t) => shown.push(t));
    expect(shown).toEqual(['copied', 'failed']);
  });
});
