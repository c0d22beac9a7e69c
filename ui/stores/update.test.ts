import { describe, expect, it, vi } from 'vitest';
import { UpdateStore, type AppUpdate, type UpdateStorage } from './update.svelte';

const newer: AppUpdate = { latestVersion: '0.1.17', storeUrl: 'https://kelvo.example/fr/linux' };

/** The web view's session storage as the page sees it: it outlives each page of one program start. */
function memoryStorage(): UpdateStorage {
  const items = new Map<string, string>();
  return { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, String(v)) };
}

function setup(over: { supported?: boolean; storage?: UpdateStorage } = {}) {
  const answers: Array<{ resolve: (v: AppUpdate | null) => void; reject: (e: unknown) => void }> = [];
  const locales: string[] = [];
  let lang = 'fr';
  const check = vi.fn((locale: string) => {
    locales.push(locale);
    return new Promise<AppUpdate | null>((resolve, reject) => answers.push({ resolve, reject }));
  });
  const open = vi.fn(async (_url: string) => {});
  const storage = over.storage ?? memoryStorage();
  const store = new UpdateStore({ check, open, locale: () => lang, supported: () => over.supported ?? true, storage });
  const answer = async (value: AppUpdate | null | Error) => {
    const a = answers.shift()!;
    if (value instanceof Error) a.reject(value.message);
    else a.resolve(value);
    await Promise.resolve();
    await Promise.resolve();
  };
  return { store, check, open, answer, locales, storage, setLang: (l: string) => (lang = l) };
}

const state = (s: UpdateStore) => ({
  available: s.available,
  checking: s.checking,
  checked: s.checked,
  errored: s.errored,
  showBanner: s.showBanner,
});

describe('updateStore', () => {
  it('starts knowing nothing', () => {
    expect(state(setup().store)).toEqual({ available: null, checking: false, checked: false, errored: false, showBanner: false });
  });

  it('checkOnLaunch checks once, in the language of the moment; a second check waits for the first', async () => {
    const { store, check, answer, locales, setLang } = setup();
    store.checkOnLaunch();
    store.checkOnLaunch();
    void store.check();
    expect(check).toHaveBeenCalledTimes(1);
    expect(state(store)).toMatchObject({ checking: true, checked: false });
    await answer(newer);
    expect(state(store)).toEqual({ available: newer, checking: false, checked: true, errored: false, showBanner: true });
    setLang('de');
    store.checkOnLaunch();
    void store.check();
    expect(locales).toEqual(['fr', 'de']);
  });

  it.each<[string, Array<AppUpdate | null | Error>, { available: AppUpdate | null; errored: boolean }]>([
    ['up to date', [null], { available: null, errored: false }],
    ['a failed check', [new Error('timed out')], { available: null, errored: true }],
    ['a failure after a success keeps the update', [newer, new Error('timed out')], { available: newer, errored: true }],
    ['a success after a failure clears the error', [new Error('x'), newer], { available: newer, errored: false }],
    ['up to date after an update replaces it', [newer, null], { available: null, errored: false }],
  ])('%s', async (_, replies, expected) => {
    const { store, answer } = setup();
    for (const reply of replies) {
      void store.check();
      await answer(reply);
    }
    expect({ available: store.available, errored: store.errored }).toEqual(expected);
    expect([store.checked, store.checking]).toEqual([true, false]);
  });

  it('on an unsupported host it never checks nor shows a banner', async () => {
    const { store, check } = setup({ supported: false });
    store.checkOnLaunch();
    await store.check();
    expect(check).not.toHaveBeenCalled();
    expect(state(store)).toMatchObject({ checked: false, showBanner: false });
  });

  it('Later hides the banner for good, even when a later check finds another version', async () => {
    const { store, answer } = setup();
    void store.check();
    await answer(newer);
    store.dismiss();
    expect([store.showBanner, store.available]).toEqual([false, newer]);
    void store.check();
    await answer({ ...newer, latestVersion: '0.2.0' });
    expect([store.showBanner, store.available?.latestVersion]).toEqual([false, '0.2.0']);
  });

  it('opens the download page; a failure shows until the next try clears it', async () => {
    const { store, open, answer } = setup();
    await store.openStore();
    expect(open).not.toHaveBeenCalled();
    void store.check();
    await answer(newer);
    open.mockRejectedValueOnce('refused');
    await store.openStore();
    expect([open.mock.calls[0][0], store.openFailed]).toEqual([newer.storeUrl, true]);
    let finish!: () => void;
    open.mockImplementationOnce(() => new Promise<void>((r) => (finish = r)));
    const second = store.openStore();
    expect(store.openFailed).toBe(false);
    finish();
    await second;
    expect([store.openFailed, store.showBanner]).toEqual([false, true]);
  });

  describe('over a page loaded afresh (each lock) in the same program start', () => {
    it('the launch check is not sent again, and the answer still shows', async () => {
      const storage = memoryStorage();
      const first = setup({ storage });
      first.store.checkOnLaunch();
      await first.answer(newer);
      const again = setup({ storage });
      again.store.checkOnLaunch();
      expect(again.check).not.toHaveBeenCalled();
      expect(state(again.store)).toEqual({ available: newer, checking: false, checked: true, errored: false, showBanner: true });
    });

    it('"Later" holds', async () => {
      const storage = memoryStorage();
      const first = setup({ storage });
      first.store.checkOnLaunch();
      await first.answer(newer);
      first.store.dismiss();
      const again = setup({ storage });
      again.store.checkOnLaunch();
      expect([again.check.mock.calls.length, again.store.showBanner]).toEqual([0, false]);
    });

    it('unreadable or missing storage keeps the state in the page only', () => {
      const broken: UpdateStorage = {
        getItem: () => {
          throw new Error('denied');
        },
        setItem: () => {
          throw new Error('denied');
        },
      };
      const { store, check } = setup({ storage: broken });
      store.checkOnLaunch();
      store.checkOnLaunch();
      store.dismiss();
      expect(check).toHaveBeenCalledTimes(1);
      const kept = setup({ storage: memoryStorage() });
      kept.storage.setItem('kelvo.updateAnswer', '{not json');
      expect(state(new UpdateStore({ check: kept.check, storage: kept.storage, supported: () => true })).available).toBeNull();
    });
  });
});
