// The vault store's breach check through the real bridge against a fake shell.
import { describe, expect, it, vi } from 'vitest';
import { consoleWarn, lastSaved, native, of, payload, unlocked, useBridgeHarness } from '../testing/bridgeHarness';
import { storedEntry as entry } from '../testing/vaultFixtures';
import { saveDebounceMs } from './saving.svelte';

useBridgeHarness();

describe('the breach check', () => {
  const lookups = () => of('check_passwords_breached').map((m) => m.args!.passwords);

  it('counts what the service answers, leaves unanswered ones unchecked, and resets its counters', async () => {
    native.hold('check_passwords_breached');
    const store = await unlocked(
      payload({ entries: [entry({ id: 'a', password: 'x' }), entry({ id: 'b', password: 'y' }), entry({ id: 'c', password: '' })] }),
    );
    expect([store.breachCheckInProgress, store.breachProgressDone, store.breachProgressTotal]).toEqual([true, 0, 2]);
    native.event('breach:progress', { done: 1, total: 2 });
    expect(store.breachProgressDone).toBe(1);
    native.resolve(native.open('check_passwords_breached')[0], [4]);
    await vi.advanceTimersByTimeAsync(0);
    expect([store.breachCheckInProgress, store.breachCheckCompleted, store.breachProgressDone, store.breachProgressTotal]).toEqual([
      false,
      true,
      0,
      0,
    ]);
    expect([...store.breachedEntryIds]).toEqual(['a']);
    expect([...store.breachUncheckedEntryIds]).toEqual(['b']);
    expect(lookups()).toEqual([['x', 'y']]);
  });

  it.each<[string, unknown[], string[]]>([
    // answer for x, y, z → entries left unchecked
    ['null', [3, null, 0], ['b']],
    ['missing', [3], ['b', 'c']],
    ['negative or non-numeric', [3, 'x', -1], ['b', 'c']],
  ])('a %s count stays unchecked and is asked again by the next check', async (_, answer, unchecked) => {
    native.on('check_passwords_breached', () => answer);
    const entries = [entry({ id: 'a', password: 'x' }), entry({ id: 'b', password: 'y' }), entry({ id: 'c', password: 'z' })];
    const store = await unlocked(payload({ entries }));
    expect([store.breachCheckCompleted, [...store.breachedEntryIds]]).toEqual([true, ['a']]);
    expect([...store.breachUncheckedEntryIds]).toEqual(unchecked);
    native.on('check_passwords_breached', (args) => (args.passwords as string[]).map(() => 2));
    await store.runBreachCheck();
    expect(lookups().at(-1)).toEqual(unchecked.map((id) => ({ b: 'y', c: 'z' })[id]));
    expect([[...store.breachedEntryIds].sort(), store.breachUncheckedEntryIds.size]).toEqual([['a', ...unchecked], 0]);
  });

  it('a failed check leaves every looked-up password unchecked; locking forgets them', async () => {
    native.fail('check_passwords_breached', 'error.breach.network');
    const store = await unlocked();
    expect([...store.breachUncheckedEntryIds]).toEqual(['e1']);
    await store.lock();
    expect(store.breachUncheckedEntryIds.size).toBe(0);
  });

  it.each([
    // failure → warning logged
    ['error.breach.network', true],
  ])('failing with %j marks it failed and keeps the counts (warning %s)', async (error, warned) => {
    native.fail('check_passwords_breached', error);
    const store = await unlocked();
    expect([store.breachCheckFailed, store.breachCheckCompleted, store.breachCheckInProgress]).toEqual([true, false, false]);
    expect(consoleWarn.mock.calls.some((c) => c[0] === 'breach check failed:')).toBe(warned);
    native.on('check_passwords_breached', () => [1]);
    await store.runBreachCheck();
    expect([store.breachCheckFailed, [...store.breachedEntryIds]]).toEqual([false, ['e1']]);
  });

  it('turning it off during a check does nothing; off afterwards empties the results; on again looks everything up', async () => {
    native.hold('check_passwords_breached');
    const store = await unlocked();
    store.setCheckBreachesEnabled(false);
    expect(store.settings.checkBreaches).toBe(true);
    native.resolve(native.open('check_passwords_breached')[0], [2]);
    native.release('check_passwords_breached').on('check_passwords_breached', () => [2]);
    await vi.advanceTimersByTimeAsync(0);
    expect([...store.breachedEntryIds]).toEqual(['e1']);
    store.setCheckBreachesEnabled(false);
    expect([store.settings.checkBreaches, store.breachedEntryIds.size, store.breachCheckCompleted]).toEqual([false, 0, false]);
    await store.runBreachCheck();
    store.update('e1', { password: 'changed' });
    expect(lookups()).toEqual([['pw-1']]);
    store.update('e1', { password: 'pw-1' });
    store.setCheckBreachesEnabled(true);
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(lookups()).toEqual([['pw-1'], ['pw-1']]);
    expect(lastSaved().settings.checkBreaches).toBe(true);
  });

  it('a re-check while one runs does nothing; afterwards it forgets every count and asks again', async () => {
    native.hold('check_passwords_breached');
    const store = await unlocked();
    await store.resetBreachCheck();
    expect(lookups()).toHaveLength(1);
    native.resolve(native.open('check_passwords_breached')[0], [0]);
    native.release('check_passwords_breached');
    await vi.advanceTimersByTimeAsync(0);
    await store.runBreachCheck();
    expect(lookups()).toHaveLength(1);
    native.on('check_passwords_breached', () => [5]);
    await store.resetBreachCheck();
    expect([lookups(), [...store.breachedEntryIds]]).toEqual([[['pw-1'], ['pw-1']], ['e1']]);
  });

  it('an answer after the vault was locked keeps nothing of that vault', async () => {
    native.hold('check_passwords_breached');
    const store = await unlocked();
    await store.lock();
    native.resolve(native.open('check_passwords_breached')[0], [9]);
    await vi.advanceTimersByTimeAsync(0);
    expect([store.breachCheckCompleted, store.breachCheckInProgress, store.breachedEntryIds.size]).toEqual([false, false, 0]);
    native.release('check_passwords_breached').on('check_passwords_breached', () => [0]);
    native.posted.length = 0;
    await store.unlock('master');
    await vi.advanceTimersByTimeAsync(0);
    // Looked up again: the late answer did not count as known.
    expect(lookups()).toEqual([['pw-1']]);
    expect(store.breachedEntryIds.size).toBe(0);
  });

  it('does nothing while locked or switched off', async () => {
    const off = payload({ settings: { ...payload().settings, checkBreaches: false } });
    const store = await unlocked(off);
    await store.runBreachCheck();
    await store.lock();
    await store.runBreachCheck();
    expect(lookups()).toEqual([]);
  });
});
