// The master-password form inside the root: in its card or full screen, and
// kept mounted under the generator opened from it.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';
vi.mock('../../stores/viewport.svelte', async (original) => {
  const real = await original<typeof import('../../stores/viewport.svelte')>();
  const { FakeMedia } = await import('../../testing/fake-media');
  const media = new FakeMedia({ width: 800, height: 650 });
  return { ...real, media, viewportStore: new real.ViewportStore({ matchMedia: media.matchMedia }) };
});

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { button, cleanup, click, render, type } from '../../testing/screen';
import { unlockWith } from '../../testing/unlock';
import type { FakeMedia } from '../../testing/fake-media';
import { strengthReady } from '../../lib/strength/strength';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { newVaultPayload } from '../../lib/model/vault';
import * as viewport from '../../stores/viewport.svelte';
import AppRoot from '../../AppRoot.svelte';
import { screenChunk } from '../../app/screenChunk.svelte';

let native: Fake;
const media = (viewport as unknown as { media: FakeMedia }).media;

beforeAll(() => Promise.all([strengthReady(), screenChunk.load()]), 30_000);

beforeEach(async () => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  native.on('vault_exists', () => true);
  const payload = newVaultPayload();
  payload.settings.fetchFavicons = false;
  await unlockWith(native, payload);
  navStore.go('settings', null, { replace: true });
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
}

const hidden = (el: Element | null) => (el?.closest('.keep-alive') as HTMLElement | null)?.classList.contains('hidden') === true;

describe('MasterPasswordScreen in the root', () => {
  it.each([
    ['full screen', { width: 800, height: 650 }, false],
    ['shell layout', { width: 1200, height: 800 }, true],
  ])('%s: the form keeps what was typed through a trip to the generator', async (_layout, size, card) => {
    media.set(size);
    navStore.go('master');
    const root = render(AppRoot);
    await settle();
    const form = () => root.querySelector('.screen.master-screen');
    const field = (id: string) => root.querySelector<HTMLInputElement>(`#master-${id}`)!;
    const host = form()!.parentElement!;
    expect(host.classList.contains('ds-center-card')).toBe(card);
    if (card) expect(host.style.maxWidth).toBe('560px');

    type(field('current'), 'old secret');
    type(field('new'), 'typed new');
    click(root.querySelector('.screen.master-screen button.generate'));
    await settle();
    expect(navStore.screen).toBe('gen');
    expect(root.querySelector('.screen.gen-screen')).not.toBeNull();
    // Still mounted, hidden under the generator.
    expect(form()).not.toBeNull();
    expect(hidden(form())).toBe(true);
    expect(root.querySelector('.ds-modal .screen.gen-screen') !== null).toBe(card);

    click(button(root, 'Use'));
    await settle(150);
    expect(navStore.screen).toBe('master');
    expect(root.querySelector('.screen.gen-screen')).toBeNull();
    expect(hidden(form())).toBe(false);
    expect(native.of('shell:dialog|message')).toEqual([]);
    expect(field('current').value).toBe('old secret');
    const generated = field('new').value;
    expect(generated).not.toBe('typed new');
    expect(generated.length).toBeGreaterThan(0);
    expect(field('confirm').value).toBe(generated);
    expect([field('new').type, field('confirm').type]).toEqual(['text', 'text']);
  });
});
