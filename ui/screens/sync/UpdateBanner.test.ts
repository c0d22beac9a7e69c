import { readFileSync } from 'node:fs';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';

import { flushSync, type Component } from 'svelte';
import { probeHostOs } from '../../lib/platform/platform';
import { unlockWith } from '../../testing/entryFixtures';
import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { button, cleanup, click, render } from '../../testing/screen';
import { updateStore } from '../../stores/update.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { settingsFacade } from '../../stores/settings.svelte';
import UpdateBanner from './UpdateBanner.svelte';

let native: Fake;
const newer = { latestVersion: '0.1.17', storeUrl: 'https://kelvo.example/linux' };
const settle = async () => {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
};

beforeAll(async () => {
  fake.current = new Fake().on('host_os', () => 'linux');
  await probeHostOs();
});

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function checked(answer: unknown) {
  native.on('check_app_update', () => answer);
  await updateStore.check();
  flushSync();
}

const banners: Array<[string, 'home' | 'column', string]> = [
  ['on the home screen', 'home', 'update'],
  ['in a list column', 'column', 'ds-update'],
];

describe.each(banners)('UpdateBanner %s', (_, placement, prefix) => {
  const Banner = UpdateBanner as Component<{ placement: 'home' | 'column' }>;
  const el = (root: HTMLElement, part: string) => root.querySelector(`.${prefix}-${part}`);

  it('shows only while a newer version is known, with its version and the alert role', async () => {
    await checked(null);
    const root = render(Banner, { placement });
    expect(el(root, 'banner')).toBeNull();
    await checked(newer);
    expect(el(root, 'banner')!.getAttribute('role')).toBe('alert');
    expect(el(root, 'title')!.textContent).toBe('Update available');
    expect(el(root, 'sub')!.textContent).toBe('Kelvo 0.1.17 is available.');
    expect(native.of('check_app_update').at(-1)!.args).toEqual({ locale: 'en' });
  });

  it('Update opens the page through the link opener; a refusal shows the error line until the next try', async () => {
    await checked(newer);
    const root = render(Banner, { placement });
    native.fail('shell:opener|open_url', 'refused');
    click(button(root, 'Update'));
    await settle();
    expect(native.of('shell:opener|open_url').map((c) => c.args)).toEqual([{ url: newer.storeUrl }]);
    expect(el(root, 'err')!.textContent).toBe("Couldn't open the page. Please update Kelvo manually.");
    native.on('shell:opener|open_url', () => null);
    click(button(root, 'Update'));
    await settle();
    expect([el(root, 'err'), el(root, 'banner') !== null]).toEqual([null, true]);
  });

  it('follows the warnUpdates setting at once', async () => {
    await checked(newer);
    await unlockWith(native, []);
    const root = render(Banner, { placement });
    expect(el(root, 'banner')).not.toBeNull();
    settingsFacade.warnUpdates = false;
    flushSync();
    expect(el(root, 'banner')).toBeNull();
    settingsFacade.warnUpdates = true;
    flushSync();
    expect(el(root, 'banner')).not.toBeNull();
  });
});

// On the home screen the banner lines up with the blocks below it rather
// than running edge to edge (the sheets as written: no layout in the test).
it('the home banner keeps the side margins of the home blocks', () => {
  const margin = (file: string, selector: string) => {
    const css = readFileSync(new URL(file, import.meta.url), 'utf8');
    const body = css.slice(css.indexOf(`${selector} {`));
    return /margin:\s*([^;]+);/.exec(body.slice(0, body.indexOf('}')))?.[1];
  };
  const blocks = ['.home-search', '.health', '.quick'].map((s) => margin('../home/HomeScreen.svelte', s));
  expect(new Set([...blocks, margin('./SyncBanners.svelte', '.sync-banner')])).toEqual(new Set(['0 22px']));
  expect(margin('./UpdateBanner.svelte', '.update-banner')).toBe('0 22px');
});

// Last: a dismissal lasts for the page's life.
it('Later hides both banners for good, even after a later check', async () => {
  await checked(newer);
  const home = render(UpdateBanner, { placement: 'home' as const });
  const column = render(UpdateBanner, { placement: 'column' as const });
  click(button(column, 'Later'));
  flushSync();
  expect([home.querySelector('.update-banner'), column.querySelector('.ds-update-banner')]).toEqual([null, null]);
  await checked({ ...newer, latestVersion: '0.2.0' });
  expect([home.querySelector('.update-banner'), column.querySelector('.ds-update-banner')]).toEqual([null, null]);
  expect(updateStore.available?.latestVersion).toBe('0.2.0');
});
