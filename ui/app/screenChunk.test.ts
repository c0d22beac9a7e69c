// The screens behind the start screens arrive in a chunk of their own: when it
// is fetched, and what the root draws while it is on its way.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));
import { ipcFake as fake } from '../testing/ipcMock';
// The narrow layout, where the home screen is a screen of its own.
vi.mock('../stores/viewport.svelte', async (original) => {
  const real = await original<typeof import('../stores/viewport.svelte')>();
  const { FakeMedia } = await import('../testing/fake-media');
  const media = new FakeMedia({ width: 800, height: 650 });
  return { ...real, media, viewportStore: new real.ViewportStore({ matchMedia: media.matchMedia }) };
});

// The chunk stays on its way until a test lets it through.
const chunkGate = vi.hoisted(() => {
  let open: () => void = () => undefined;
  const opened = new Promise<void>((resolve) => {
    open = resolve;
  });
  return { open: () => open(), opened, asked: false };
});
vi.mock('./laterScreens', async (original) => {
  chunkGate.asked = true;
  await chunkGate.opened;
  return original();
});

import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { cleanup, render } from '../testing/screen';
import { newVaultPayload } from '../lib/model/vault';
import { navStore, type Screen } from '../stores/nav.svelte';
import { vaultStore } from '../stores/vault.svelte';
import AppRoot from '../AppRoot.svelte';
import { loadAfterFirstText, screenChunk } from './screenChunk.svelte';

let native: Fake;

beforeEach(() => {
  native = new Fake();
  fake.current = native;
  native.on('vault_exists', () => true).on('biometric_enrolled', () => false);
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
});

describe('when the chunk is fetched', () => {
  it.each<[Screen, boolean]>([
    ['splash', true],
    ['login', false],
    ['onboarding', false],
  ])('first screen %s: waits for the splash text: %s', async (first, waitsForText) => {
    let textDrawn: () => void = () => undefined;
    const textShown = new Promise<void>((resolve) => {
      textDrawn = resolve;
    });
    const frames: (() => void)[] = [];
    const load = vi.fn(() => Promise.resolve());
    loadAfterFirstText(first, textShown, (run) => frames.push(run), load);
    await Promise.resolve();
    expect(frames).toHaveLength(waitsForText ? 0 : 1);
    textDrawn();
    await vi.waitFor(() => expect(frames).toHaveLength(1));
    // Not in the frame that draws the text: in the one after it.
    expect(load).not.toHaveBeenCalled();
    frames[0]();
    expect(load).toHaveBeenCalledOnce();
  });
});

describe('the root while the chunk is on its way', () => {
  it('keeps the login screen until the home screen can be drawn whole', async () => {
    navStore.go('login', null, { replace: true });
    const root = render(AppRoot);
    expect(root.querySelector('.screen.login')).not.toBeNull();

    const payload = newVaultPayload();
    payload.settings.fetchFavicons = false;
    native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
    await vaultStore.unlock('pw');
    navStore.go('home', null, { replace: true });
    flushSync();
    expect(screenChunk.screens).toBeNull();
    expect(root.querySelectorAll('.screen')).toHaveLength(1);
    expect(root.querySelector('.screen.login')).not.toBeNull();

    // The root asked for it on its own, after the login's first frame.
    await vi.waitFor(() => expect(chunkGate.asked).toBe(true));
    chunkGate.open();
    await screenChunk.load();
    flushSync();
    expect(root.querySelector('.screen.home')).not.toBeNull();
    expect(root.querySelectorAll('.screen')).toHaveLength(1);
    expect(root.querySelector('.screen.login')).toBeNull();
    // Compiling every screen of the chunk takes the test runner a while.
  }, 60_000);
});
