import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeInvoke } from '../testing/fake-invoke';

const fake = vi.hoisted(() => ({ current: null as FakeInvoke | null }));
const lockCalls = vi.hoisted(() => ({ next: null as null | (() => Promise<boolean>), count: 0 }));
vi.mock('../lib/ipc', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.current!.invoke(cmd, args),
  listen: (event: string, h: never) => (fake.current ? fake.current.listen(event, h) : Promise.resolve(async () => {})),
}));
vi.mock('../stores/nav', async (importOriginal) => {
  const real = await importOriginal<typeof import('../stores/nav')>();
  return { ...real, navStore: new real.NavStore(null) };
});
vi.mock('../stores/lock', async (importOriginal) => {
  const real = await importOriginal<typeof import('../stores/lock')>();
  return {
    ...real,
    lockVaultNow: () => {
      lockCalls.count++;
      return lockCalls.next ? lockCalls.next() : Promise.resolve(true);
    },
  };
});

import { flushSync, type Component } from 'svelte';
import SettingsPane from '../desktop/SettingsPane.svelte';
import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { unlockWith } from '../testing/entryFixtures';
import { cleanup, click, render } from '../testing/screen';
import { navStore } from '../stores/nav';
import { vaultStore } from '../stores/vault';
import SettingsScreen from './SettingsScreen.svelte';

let native: Fake;
const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const row = (root: ParentNode, key: string) => root.querySelector<HTMLButtonElement>(`[data-settings-row="${key}"]`)!;

beforeEach(async () => {
  native = new Fake();
  fake.current = native;
  lockCalls.next = null;
  lockCalls.count = 0;
  await unlockWith(native, [], [
    { id: 'c1', label: 'Work', color: 'cat-red' },
    { id: 'c2', label: 'Home', color: 'cat-blue' },
  ]);
  navStore.go('home', null, { replace: true });
  navStore.go('settings');
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  flushSync();
  vi.restoreAllMocks();
});

const layouts: [string, Component<{ onOpenAudit: () => void }> | Component][] = [
  ['full screen', SettingsScreen],
  ['desktop pane', SettingsPane],
];
const mount = (c: (typeof layouts)[number][1]) => render(c as Component<{ onOpenAudit: () => void }>, { onOpenAudit: () => {} });

describe.each(layouts)('settings rows (%s)', (_name, component) => {
  it('lists categories, accessibility and lock, with the category count', () => {
    const root = mount(component);
    expect(text(root.querySelector('h1'))).toBe('Settings');
    const rows = [...root.querySelectorAll('[data-settings-row]')].map((r) => [r.getAttribute('data-settings-row'), text(r)]);
    expect(rows).toEqual([
      ['categories', 'Manage categories 2 categories'],
      ['accessibility', 'Accessibility Text size and readability'],
      ['lock', 'Lock vault'],
    ]);
    vaultStore.createCategory('Bank', 'cat-teal');
    flushSync();
    expect(text(row(root, 'categories'))).toBe('Manage categories 3 categories');
  });

  it.each([
    ['categories', 'categories'],
    ['accessibility', 'accessibility'],
  ])('the %s row opens its screen, and back returns to the settings', async (key, screen) => {
    const root = mount(component);
    click(row(root, key));
    expect(navStore.screen).toBe(screen);
    await navStore.back();
    expect(navStore.screen).toBe('settings');
  });

  it('locks through the shared lock path, says so while it runs, and shows a failure', async () => {
    let finish: (locked: boolean) => void = () => {};
    lockCalls.next = () => new Promise((resolve) => (finish = resolve));
    const root = mount(component);
    click(row(root, 'lock'));
    click(row(root, 'lock'));
    expect(lockCalls.count).toBe(1);
    expect([text(row(root, 'lock')), row(root, 'lock').disabled]).toEqual(['Locking…', true]);
    finish(false);
    await Promise.resolve();
    await Promise.resolve();
    flushSync();
    expect([text(row(root, 'lock')), row(root, 'lock').disabled]).toEqual(['Lock vault', false]);

    vi.spyOn(console, 'error').mockImplementation(() => {});
    lockCalls.next = () => Promise.reject(new Error('boom'));
    click(row(root, 'lock'));
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    expect(text(root.querySelector('[role="alert"]'))).toBe('Something went wrong. Please try again.');
  });
});

describe('settings layouts', () => {
  it('full screen: a back button to the vault and the tab bar on settings', async () => {
    const root = render(SettingsScreen);
    expect(text(root.querySelector('.nav-back'))).toBe('Vault');
    expect(text(root.querySelector('.tab.on'))).toBe('SETTINGS');
    click(root.querySelector('.nav-back'));
    await new Promise((r) => setTimeout(r, 0));
    expect(navStore.screen).toBe('home');
  });

  it('pane: the detail bar with its breadcrumb inside the detail column', () => {
    const root = render(SettingsPane, { onOpenAudit: () => {} });
    const col = root.querySelector('.ds-detail-col')!;
    expect(text(col.querySelector('.ds-detail-bar .ds-breadcrumb'))).toBe('Kelvo / Settings');
    expect(col.getAttribute('aria-labelledby')).toBe(col.querySelector('h1')!.id);
    expect(root.querySelector('.tab-wrap')).toBeNull();
  });
});
