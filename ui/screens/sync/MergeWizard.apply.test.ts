// The merge wizard applying and leaving, and a long list, against the real
// bridge and the shared vault store. The store's commit is stubbed where its
// outcome is what a test is about.
import { describe, expect, it, vi } from 'vitest';

const native = await vi.hoisted(async () => {
  const { FakeNative } = await import('../../testing/fake-native');
  // Installed before the stores load, so the vault store's own subscriptions reach it.
  return new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
});

import { flushSync } from 'svelte';
import type { CommitMergeOutcome } from '../../lib/model/merge/mergeRequest';
import { click, render } from '../../testing/screen';
import { onDrive, payload, stubCommit, useMergeWizard } from '../../testing/mergeWizardHarness';
import { storedEntry as entry } from '../../testing/vaultFixtures';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import MergeWizard from './MergeWizard.svelte';
import { settleFakeTimers as settle } from '../../testing/timers';

const { open } = useMergeWizard(native);

describe('applying', () => {
  it('stale: the changed items go back to their defaults, the notice shows, the step stays', async () => {
    const { spy, requests } = stubCommit({ kind: 'stale', entries: ['remote:0:d1'], notes: [] }, { kind: 'committed' });
    const ui = await open({ entries: [onDrive('d1'), onDrive('d2')] }, 'drift', { entries: [entry(), entry({ id: 'l1' })] });
    click(ui.row('remote:0:d1'));
    click(ui.row('remote:0:d2'));
    click(ui.action('merge-next'));
    click(ui.row('local:0:l1'));
    click(ui.action('merge-apply'));
    await settle();
    expect(navStore.screen).toBe('merge');
    expect(ui.step()).toBe('removed');
    expect(ui.q('[data-testid="merge-stale-notice"]')!.textContent).toContain('back to their defaults');
    expect(ui.row('local:0:l1')!.getAttribute('aria-pressed')).toBe('false');
    click(ui.action('merge-back'));
    expect(ui.row('remote:0:d1')!.getAttribute('aria-pressed')).toBe('true');
    expect(ui.row('remote:0:d2')!.getAttribute('aria-pressed')).toBe('false');

    click(ui.action('merge-next'));
    click(ui.action('merge-apply'));
    await settle();
    expect(spy).toHaveBeenCalledTimes(2);
    const { choices, decidedOn } = requests[1].entries;
    expect([...choices.addedDrop]).toEqual(['remote:0:d2']);
    expect([...decidedOn.keys()].sort()).toEqual(['local:0:l1', 'remote:0:d2']);
    expect(navStore.screen).toBe('home');
    expect(navStore.stackDepth).toBe(0);
  });

  it('Drive changed since it was shown: nothing is written, the new record shows with its default', async () => {
    const ui = await open({ entries: [entry(), onDrive('d1')] });
    native.on('gdrive_preview_remote_vault', () => payload({ entries: [entry(), onDrive('d1'), onDrive('d2')] }));
    click(ui.row('remote:0:d1'));
    click(ui.action('merge-apply'));
    await settle();
    expect(native.ofCmd('vault_save')).toHaveLength(0);
    expect(navStore.screen).toBe('merge');
    expect(ui.q('[data-testid="merge-stale-notice"]')).not.toBeNull();
    expect(ui.rows().map((r) => [r.dataset.key, r.getAttribute('aria-pressed')])).toEqual([
      ['remote:0:d1', 'false'],
      ['remote:0:d2', 'true'],
    ]);
  });

  it('stale with fewer steps than before: the last step there is now is shown', async () => {
    stubCommit({ kind: 'stale', entries: [], notes: [] });
    const ui = await open({ entries: [onDrive('d1')] }, 'drift', { entries: [entry(), entry({ id: 'l1' })] });
    click(ui.action('merge-next'));
    expect(ui.step()).toBe('removed');
    // What the store does on a stale answer: the pending merge now holds Drive's current copy.
    const commit = vi.mocked(vaultStore.commitMerge);
    commit.mockImplementationOnce(async () => {
      vaultStore.setPendingMerge({ remotePayload: payload({ entries: [onDrive('d1'), entry(), entry({ id: 'l1' })] }), origin: 'drift' });
      return { kind: 'stale', entries: [], notes: [] };
    });
    click(ui.action('merge-apply'));
    await settle();
    expect(ui.step()).toBe('added');
    expect(ui.text()).toContain('Step 1 of 1');
    expect(ui.action('merge-apply')).not.toBeNull();
  });

  it.each<[string, unknown, string]>([
    ['an error key', 'error.gdrive.noVaultFound', 'No vault'],
    ['another text', new Error('missing Drive password for first-connect merge'), 'Something went wrong. Please try again.'],
  ])('a failed commit (%s) shows its text and keeps the decisions', async (_, failure, shown) => {
    const spy = vi.spyOn(vaultStore, 'commitMerge').mockRejectedValue(failure);
    const ui = await open({ entries: [entry(), onDrive('d1'), onDrive('d2')] }, 'first-connect');
    click(ui.row('remote:0:d2'));
    click(ui.action('merge-apply'));
    await settle();
    expect(spy).toHaveBeenCalledTimes(1);
    expect(ui.q('[data-testid="merge-error"]')!.textContent).toContain(shown);
    expect(ui.action('merge-apply')!.disabled).toBe(false);
    expect(ui.row('remote:0:d2')!.getAttribute('aria-pressed')).toBe('false');
    expect(vaultStore.pendingMerge).not.toBeNull();
    expect(navStore.screen).toBe('merge');
  });

  it('stepping keeps the keyboard focus on the step buttons when the pressed one goes away or is disabled', async () => {
    const ui = await open({ entries: [entry(), onDrive('d1')] }, 'drift', { entries: [entry(), entry({ id: 'l1' })] });
    ui.action('merge-next')!.focus();
    click(ui.action('merge-next'));
    await settle();
    expect(ui.step()).toBe('removed');
    expect(document.activeElement).toBe(ui.action('merge-apply'));
    ui.action('merge-back')!.focus();
    click(ui.action('merge-back'));
    await settle();
    expect(ui.step()).toBe('added');
    expect(document.activeElement).toBe(ui.action('merge-next'));
  });

  it('while the commit runs the buttons are disabled and a second press does nothing', async () => {
    let finish!: (o: CommitMergeOutcome) => void;
    const spy = vi.spyOn(vaultStore, 'commitMerge').mockImplementation(() => new Promise((resolve) => (finish = resolve)));
    const ui = await open({ entries: [entry(), onDrive('d1')] });
    click(ui.action('merge-apply'));
    expect(ui.action('merge-apply')!.textContent!.trim()).toBe('Applying…');
    expect(ui.action('merge-apply')!.disabled).toBe(true);
    expect(ui.action('merge-cancel')!.disabled).toBe(true);
    click(ui.action('merge-apply'));
    expect(spy).toHaveBeenCalledTimes(1);
    finish({ kind: 'locked' });
    await settle();
    expect(ui.action('merge-apply')!.disabled).toBe(false);
    expect(navStore.screen).toBe('merge');
  });
});

describe('leaving', () => {
  it('cancel in a first-connect merge disconnects Drive, drops the merge and shows the sync screen', async () => {
    const ui = await open({ entries: [onDrive('d1')] }, 'first-connect');
    click(ui.action('merge-cancel'));
    await settle();
    expect(native.ofCmd('gdrive_disconnect')).toHaveLength(1);
    expect(vaultStore.pendingMerge).toBeNull();
    expect(navStore.screen).toBe('sync');
    expect(navStore.stackDepth).toBe(0);
  });

  it('a failed disconnect is logged and the cancel goes on', async () => {
    native.fail('gdrive_disconnect', 'error.gdrive.requestFailed|status=500 Internal Server Error');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const ui = await open({ entries: [onDrive('d1')] }, 'first-connect');
    click(ui.action('merge-cancel'));
    await settle();
    expect(logged).toHaveBeenCalledWith(
      'gdrive_disconnect after merge cancel failed:',
      'error.gdrive.requestFailed|status=500 Internal Server Error',
    );
    expect(vaultStore.pendingMerge).toBeNull();
    expect(navStore.screen).toBe('sync');
  });

  it('cancel in a drift merge only drops the merge', async () => {
    const ui = await open({ entries: [onDrive('d1')] });
    click(ui.action('merge-cancel'));
    await settle();
    expect(native.ofCmd('gdrive_disconnect')).toHaveLength(0);
    expect(vaultStore.pendingMerge).toBeNull();
    expect(navStore.screen).toBe('sync');
  });

  it('opening with no pending merge goes to the sync screen at once', async () => {
    await vaultStore.unlock('master');
    navStore.go('home', null, { replace: true });
    navStore.go('merge');
    render(MergeWizard);
    await settle();
    expect(navStore.screen).toBe('sync');
    expect(navStore.stackDepth).toBe(0);
  });

  it('a lock clears the merge: nothing is written and the wizard hands over to the login screen', async () => {
    const commit = vi.spyOn(vaultStore, 'commitMerge');
    const ui = await open({ entries: [onDrive('d1')] }, 'first-connect');
    click(ui.row('remote:0:d1'));
    await vaultStore.lock();
    await settle();
    expect(vaultStore.pendingMerge).toBeNull();
    expect(navStore.screen).toBe('login');
    expect(commit).not.toHaveBeenCalled();
    expect(native.order().filter((c) => c.startsWith('gdrive_') || c === 'vault_save')).toEqual([]);
    expect(ui.rows()).toEqual([]);
  });
});

describe('a long list', () => {
  const many = Array.from({ length: 1000 }, (_, i) => onDrive(`d${i}`));

  it('draws only the rows near the view, and later ones as it scrolls', async () => {
    const ui = await open({ entries: many });
    expect(ui.text()).toContain('Only on Drive (1000)');
    const keys = () => ui.rows().map((r) => r.dataset.key!);
    const first = keys();
    expect(first[0]).toBe('remote:0:d0');
    expect(first.length).toBeGreaterThan(5);
    expect(first.length).toBeLessThan(60);
    const list = ui.q<HTMLElement>('[data-testid="merge-list"]')!;
    const pads = () => [...list.querySelectorAll<HTMLElement>('.mw-pad')].map((p) => parseFloat(p.style.height));
    expect(pads()[0]).toBe(0);
    expect(pads()[1]).toBeGreaterThan(50_000);

    const scroller = ui.q<HTMLElement>('[data-testid="merge-scroll"]')!;
    scroller.scrollTop = 32_000;
    scroller.dispatchEvent(new Event('scroll'));
    flushSync();
    const later = keys();
    expect(later.length).toBeLessThan(60);
    expect(later).not.toContain('remote:0:d0');
    const at = Number(later[0].split(':d')[1]);
    expect(at).toBeGreaterThan(400);
    expect(at).toBeLessThan(500);
    expect(pads()[0]).toBeGreaterThan(25_000);

    // A row drawn after scrolling toggles like any other.
    click(ui.row(later[3]));
    expect(ui.row(later[3])!.getAttribute('aria-pressed')).toBe('false');
  });

  it('a focused row scrolled out of the drawn ones hands the focus to a row in view', async () => {
    const ui = await open({ entries: many });
    ui.row('remote:0:d2')!.focus();
    const scroller = ui.q<HTMLElement>('[data-testid="merge-scroll"]')!;
    scroller.scrollTop = 32_000;
    scroller.dispatchEvent(new Event('scroll'));
    flushSync();
    const focused = document.activeElement as HTMLElement;
    expect(focused.matches('.mw-toggle')).toBe(true);
    expect(Number(focused.dataset.key!.split(':d')[1])).toBeGreaterThanOrEqual(490);
    expect(ui.row('remote:0:d2')).toBeNull();
  });

  it('measured rows replace the guesses, and a row above the view that grows keeps the view where it was', async () => {
    const observed = new Set<Element>();
    let report: ResizeObserverCallback = () => {};
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: ResizeObserverCallback) {
          report = callback;
        }
        observe(el: Element) {
          observed.add(el);
        }
        unobserve(el: Element) {
          observed.delete(el);
        }
        disconnect() {
          observed.clear();
        }
      },
    );
    const tall = new Map<string, number>();
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      const key = this.dataset.rowKey;
      return key === undefined ? 0 : (tall.get(key) ?? 100);
    });
    const resized = (els: Element[]) => {
      report(
        els.map((target) => ({ target }) as ResizeObserverEntry),
        {} as ResizeObserver,
      );
      flushSync();
    };
    const ui = await open({ entries: many });
    const list = ui.q<HTMLElement>('[data-testid="merge-list"]')!;
    const drawnRows = () => [...list.querySelectorAll<HTMLElement>('[data-row-key]')];
    const pads = () => [...list.querySelectorAll<HTMLElement>('.mw-pad')].map((p) => parseFloat(p.style.height));
    resized([...observed]);
    // 1,001 rows (the heading and the entries), each measured or guessed at 100 px.
    const end = Number(drawnRows().at(-1)!.dataset.index) + 1;
    expect(pads()).toEqual([0, (1001 - end) * 100]);

    const scroller = ui.q<HTMLElement>('[data-testid="merge-scroll"]')!;
    scroller.scrollTop = 30_000;
    scroller.dispatchEvent(new Event('scroll'));
    flushSync();
    resized([...observed].filter((el) => el !== scroller));
    const first = drawnRows()[0];
    expect(Number(first.dataset.index)).toBe(294);
    expect(pads()[0]).toBe(29_400);

    tall.set(first.dataset.rowKey!, 160);
    resized([first]);
    expect(scroller.scrollTop).toBe(30_060);
    expect(Number(drawnRows()[0].dataset.index)).toBe(294);
    // Rows not measured yet keep the first guess: the space above them is as it was.
    expect(pads()[0]).toBe(29_400);
    vi.unstubAllGlobals();
  });
});
