import { describe, expect, it } from 'vitest';
import { ActionRunner } from './runAction.svelte';

describe('ActionRunner', () => {
  it('is busy while an action runs, refuses a second one, and is idle after', async () => {
    const runner = new ActionRunner(() => 'failed');
    let finish = () => {};
    let second = false;
    const first = runner.run(() => new Promise<void>((resolve) => (finish = resolve)));
    expect(runner.busy).toBe(true);
    await runner.run(async () => {
      second = true;
    });
    expect(second).toBe(false);
    finish();
    await first;
    expect([runner.busy, runner.error]).toEqual([false, '']);
  });

  it('a failure becomes the described text; the next run clears it first', async () => {
    const runner = new ActionRunner((e) => `said: ${(e as Error).message}`);
    await runner.run(async () => {
      throw new Error('no network');
    });
    expect([runner.busy, runner.error]).toEqual([false, 'said: no network']);
    const seen: string[] = [];
    await runner.run(async () => {
      seen.push(runner.error);
    });
    expect([seen, runner.error]).toEqual([[''], '']);
  });

  it('reset drops the error and the busy mark', async () => {
    const runner = new ActionRunner(() => 'failed');
    await runner.run(() => Promise.reject(new Error('x')));
    void runner.run(() => new Promise<void>(() => {}));
    runner.reset();
    expect([runner.busy, runner.error]).toEqual([false, '']);
  });
});
