import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
vi.mock('../../stores/nav.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/nav.svelte')>();
  return { ...real, navStore: new real.NavStore(null) };
});
import { FakeNative, flush } from '../../testing/fake-native';
import { button, cleanup, click, render } from '../../testing/screen';
import { navStore } from '../../stores/nav.svelte';
import NotesSyncBanner from './NotesSyncBanner.svelte';

let native: FakeNative;
let connected: boolean | 'fail';

beforeEach(() => {
  connected = false;
  native = new FakeNative().install();
  native.on('gdrive_sync_status', () => {
    if (connected === 'fail') throw 'error.gdrive.notConnected';
    return { connected, lastSyncMs: null, error: null };
  });
  native.answerWith(() => ({ ok: true, value: null }));
  navStore.go('notes', null, { replace: true });
});

afterEach(() => {
  cleanup();
  delete window.webkit;
});

async function settle() {
  await flush();
  await flush();
  flushSync();
}

const banner = (root: HTMLElement) => root.querySelector('.notes-sync-banner');

describe('NotesSyncBanner', () => {
  it.each([
    ['not connected', false, true],
    ['connected', true, false],
    ['a failed status', 'fail', false],
  ] as const)('%s: shown = %s', async (_, state, shown) => {
    connected = state;
    const root = render(NotesSyncBanner);
    expect(banner(root)).toBeNull();
    await settle();
    expect(banner(root) !== null).toBe(shown);
  });

  it('stays hidden while the first status is pending, then listens to the two events only', async () => {
    native.hold('gdrive_sync_status');
    const root = render(NotesSyncBanner);
    await settle();
    expect(banner(root)).toBeNull();
    expect(native.ofCmd('shell:event|listen')).toHaveLength(0);
    native.resolve(native.open('gdrive_sync_status')[0], { connected: false, lastSyncMs: null, error: null });
    native.release('gdrive_sync_status');
    await settle();
    expect(banner(root)).not.toBeNull();
    expect(native.ofCmd('shell:event|listen').map((m) => m.args!.event)).toEqual(['gdrive:auth-complete', 'gdrive:disconnected']);
  });

  it('follows the connection: hides after sign-in, shows again after a disconnection', async () => {
    const root = render(NotesSyncBanner);
    await settle();
    expect(banner(root)).not.toBeNull();
    connected = true;
    native.event('gdrive:auth-complete', null);
    await settle();
    expect(banner(root)).toBeNull();
    connected = false;
    native.event('gdrive:disconnected', null);
    await settle();
    expect(banner(root)).not.toBeNull();
  });

  it('asks again after a failed first status', async () => {
    connected = 'fail';
    const root = render(NotesSyncBanner);
    await settle();
    expect(banner(root)).toBeNull();
    connected = false;
    native.event('gdrive:disconnected', null);
    await settle();
    expect(banner(root)).not.toBeNull();
  });

  it('shows its texts as a status and opens the sync screen', async () => {
    const root = render(NotesSyncBanner);
    await settle();
    expect(banner(root)!.getAttribute('role')).toBe('status');
    expect(banner(root)!.textContent).toContain('Sync notes between devices');
    click(button(root, 'Enable sync'));
    expect(navStore.screen).toBe('sync');
  });

  it('has its one-line form for short windows, a button to the sync screen as well', async () => {
    const root = render(NotesSyncBanner);
    await settle();
    const line = root.querySelector<HTMLButtonElement>('.notes-sync-banner button.line')!;
    expect(line.textContent!.replace(/\s+/g, ' ').trim()).toBe('Sync notes between devices Enable sync');
    click(line);
    expect(navStore.screen).toBe('sync');
  });

  it('ends both subscriptions when removed', async () => {
    render(NotesSyncBanner);
    await settle();
    cleanup();
    await settle();
    expect(
      native
        .ofCmd('shell:event|unlisten')
        .map((m) => m.args!.event)
        .sort(),
    ).toEqual(['gdrive:auth-complete', 'gdrive:disconnected']);
  });
});
