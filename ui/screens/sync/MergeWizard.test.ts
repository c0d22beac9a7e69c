// The merge wizard against the real bridge and the shared vault store. The
// store's commit is stubbed where its outcome is what a test is about.
import { describe, expect, it, vi } from 'vitest';

const native = await vi.hoisted(async () => {
  const { FakeNative } = await import('../../testing/fake-native');
  // Installed before the stores load, so the vault store's own subscriptions reach it.
  return new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
});

// Counted, so a test can tell that a decision never compares the vaults again.
vi.mock('../../lib/model/merge/vaultDiff', async (original) => {
  const real = await original<typeof import('../../lib/model/merge/vaultDiff')>();
  return { ...real, diffEntries: vi.fn(real.diffEntries), diffNotes: vi.fn(real.diffNotes) };
});

import * as vaultDiff from '../../lib/model/merge/vaultDiff';
import type { Entry, Note } from '../../lib/model/records';
import { cleanup, click, render } from '../../testing/screen';
import { note, onDrive, payload, stubCommit, useMergeWizard, wizard } from '../../testing/mergeWizardHarness';
import { storedEntry as entry } from '../../testing/vaultFixtures';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { type PendingMerge } from '../../stores/sync.svelte';
import MergeWizard from './MergeWizard.svelte';
import { settleFakeTimers as settle } from '../../testing/timers';

const { open } = useMergeWizard(native);

describe('the empty state', () => {
  it.each<[PendingMerge['origin'], string[]]>([
    ['drift', ['gdrive_preview_remote_vault', 'gdrive_acknowledge_remote_change', 'vault_save']],
    ['first-connect', ['gdrive_preview_drive_vault', 'gdrive_commit_merge_first_connect']],
  ])('%s: Finish commits through the store and goes home with no history', async (origin, sent) => {
    const spy = vi.spyOn(vaultStore, 'commitMerge');
    const ui = await open({}, origin);
    const drive = vaultStore.pendingMerge!.remotePayload;
    native.on('gdrive_preview_remote_vault', () => drive);
    native.on('gdrive_preview_drive_vault', () => drive);
    native.on('gdrive_commit_merge_first_connect', (args) => args.mergedPayload);
    expect(ui.step()).toBe('empty');
    expect(ui.text()).toContain('Vaults are already in sync');
    expect(ui.q('[role="note"]') !== null).toBe(origin === 'first-connect');
    click(ui.action('merge-finish'));
    await settle();
    expect(
      native.order([
        'gdrive_preview_remote_vault',
        'gdrive_preview_drive_vault',
        'gdrive_acknowledge_remote_change',
        'vault_save',
        'gdrive_commit_merge_first_connect',
      ]),
    ).toEqual(sent);
    const [request] = spy.mock.calls[0];
    for (const side of [request.entries, request.notes]) {
      expect(side.choices.addedDrop.size + side.choices.removedDrop.size + side.choices.modifiedChoice.size).toBe(0);
      expect(side.decidedOn.size).toBe(0);
    }
    expect(request.formatDate(new Date(2025, 2, 5, 12).getTime())).toBe('Mar 5, 2025');
    expect(vaultStore.pendingMerge).toBeNull();
    expect(navStore.screen).toBe('home');
    expect(navStore.stackDepth).toBe(0);
  });

  it('first-connect: Drive refusing the merge shows why, and Cancel then leaves with the merge kept', async () => {
    const ui = await open({}, 'first-connect');
    const drive = vaultStore.pendingMerge!.remotePayload;
    native.on('gdrive_preview_drive_vault', () => drive);
    native.fail('gdrive_commit_merge_first_connect', 'error.gdrive.mergeNotUploaded');
    click(ui.action('merge-finish'));
    await settle();
    expect(vaultStore.pendingMerge).toBeNull();
    expect(navStore.screen).toBe('merge');
    expect(ui.q('[data-testid="merge-error"]')!.textContent).toContain("Google Drive didn't accept it");
    click(ui.action('merge-cancel'));
    await settle();
    expect(native.order(['gdrive_disconnect'])).toEqual([]);
    expect([navStore.screen, vaultStore.unlocked]).toEqual(['sync', true]);
  });

  it('a failed Finish shows its text there too, and the stale notice', async () => {
    stubCommit(new Error('error.vault.incorrectMasterOrCorrupted'), { kind: 'stale', entries: [], notes: [] });
    const ui = await open({}, 'first-connect');
    click(ui.action('merge-finish'));
    await settle();
    expect(ui.q('[data-testid="merge-error"]')!.textContent).toContain('Incorrect');
    expect(ui.action('merge-finish')!.disabled).toBe(false);
    click(ui.action('merge-finish'));
    await settle();
    expect(ui.q('[data-testid="merge-error"]')).toBeNull();
    expect(ui.q('[data-testid="merge-stale-notice"]')!.textContent).toContain('Something changed while you were choosing');
    expect(navStore.screen).toBe('merge');
  });
});

describe('the steps', () => {
  it('only notes differ: the steps come from the notes and no entry group is drawn', async () => {
    const ui = await open({ notes: [note({ text: 'changed on Drive' }), note({ id: 'n2', title: 'New on Drive' })] }, 'drift', {
      notes: [note()],
    });
    expect(ui.step()).toBe('added');
    expect(ui.text()).toContain('Step 1 of 2');
    expect(ui.text()).toContain('Only on Drive (1)');
    expect(ui.text()).toContain('1 secret note');
    expect(ui.text()).not.toContain('entries');
    expect(ui.rows().map((r) => [r.dataset.kind, r.dataset.key])).toEqual([['note', 'remote:0:n2']]);
    expect(ui.action('merge-back')!.disabled).toBe(true);
    expect(ui.action('merge-apply')).toBeNull();

    click(ui.action('merge-next'));
    expect(ui.step()).toBe('modified');
    expect(ui.text()).toContain('Step 2 of 2');
    expect(ui.action('merge-next')).toBeNull();
    expect(ui.action('merge-apply')).not.toBeNull();
    const card = ui.row('local:0:n1', 'note')!;
    expect([...card.querySelectorAll('[data-side="drive"] dd')].map((d) => d.getAttribute('data-field'))).toEqual(['text']);
    expect(card.querySelector('[data-side="drive"] dd')!.textContent).toContain('changed on Drive');
    expect(card.querySelector('[data-side="device"] dd')!.textContent).toContain('abc');

    click(ui.action('merge-back'));
    expect(ui.step()).toBe('added');
  });

  it('a modified entry lists each changed field with its label and both values', async () => {
    const mine = entry({ type: 'card', password: 'hunter22', cardHolder: 'J DOE', cardNumber: '4242424242424242', used: Number.NaN });
    const theirs = entry({
      type: 'card',
      password: 'correct-horse-battery-staple',
      cardHolder: 'JANE DOE',
      cardNumber: '4000056655665556',
      used: new Date(2025, 2, 5, 12).getTime(),
    });
    const ui = await open({ entries: [theirs] }, 'drift', { entries: [mine] });
    expect(ui.step()).toBe('modified');
    const card = ui.row('local:0:e1')!;
    const side = (which: string) =>
      [...card.querySelectorAll(`[data-side="${which}"] dt`)].map(
        (dt) => `${dt.textContent!.trim()}=${dt.nextElementSibling!.textContent!.trim()}`,
      );
    expect(side('drive')).toEqual(['Last edited=Mar 5, 2025', 'Password=••••••••••••', 'Card holder=JANE DOE', 'Card number=••••••••••••']);
    expect(side('device')).toEqual(['Last edited=—', 'Password=••••••••', 'Card holder=J DOE', 'Card number=••••••••••••']);
    expect(ui.text()).not.toContain('merge.field');
    // The secrets themselves are nowhere in the page, attributes and titles included.
    for (const secret of ['hunter22', 'correct-horse', '4242424242424242', '4000056655665556'])
      expect(ui.root.outerHTML).not.toContain(secret);
  });

  it('records of odd shape from another device draw as absent values', async () => {
    const odd = { id: 'x1', name: null, url: 5, color: 7, type: 'weird', used: 'soon', securityQuestions: null } as unknown as Entry;
    const twisted = { ...entry(), url: 42, used: Number.NaN, notes: 3 } as unknown as Entry;
    const ui = await open({ entries: [twisted, odd], notes: [{ id: 'n9', title: 4, text: null } as unknown as Note] });
    const row = ui.row('remote:0:x1')!;
    expect(row.textContent).toContain('Unnamed entry');
    expect(ui.row('remote:0:n9', 'note')!.textContent).toContain('Unnamed entry');
    click(ui.action('merge-next'));
    const card = ui.row('local:0:e1')!;
    expect(card.querySelector('[data-side="drive"] dd[data-field="used"]')!.textContent!.trim()).toBe('—');
    expect(card.querySelector('[data-side="drive"] dd[data-field="url"]')!.textContent!.trim()).toBe('42');
  });
});

describe('decisions', () => {
  it('rows toggle and cards choose; the request holds only those, with the records shown', async () => {
    const { requests } = stubCommit({ kind: 'committed' });
    const theirs = entry({ user: 'drive-user' });
    const ui = await open({ entries: [theirs, onDrive('d1'), onDrive('d2')] }, 'drift', {
      entries: [entry(), entry({ id: 'l1', name: 'Only here' })],
    });
    const d1 = ui.row('remote:0:d1')!;
    expect(d1.getAttribute('aria-pressed')).toBe('true');
    expect(d1.textContent).toContain('d1.example.org');
    click(d1);
    expect(d1.getAttribute('aria-pressed')).toBe('false');
    expect(d1.classList.contains('on')).toBe(false);
    expect(ui.row('remote:0:d2')!.getAttribute('aria-pressed')).toBe('true');

    click(ui.action('merge-next'));
    click(ui.row('local:0:l1'));
    click(ui.action('merge-next'));
    const both = ui.choice('local:0:e1', 'both');
    expect(both.getAttribute('aria-checked')).toBe('true');
    click(ui.choice('local:0:e1', 'drive'));
    expect(ui.choice('local:0:e1', 'drive').getAttribute('aria-checked')).toBe('true');
    expect(ui.choice('local:0:e1', 'drive').classList.contains('on')).toBe(true);
    expect(both.getAttribute('aria-checked')).toBe('false');

    click(ui.action('merge-apply'));
    await settle();
    const { choices, decidedOn } = requests[0].entries;
    expect([...choices.addedDrop]).toEqual(['remote:0:d1']);
    expect([...choices.removedDrop]).toEqual(['local:0:l1']);
    expect([...choices.modifiedChoice]).toEqual([['local:0:e1', 'drive']]);
    expect(decidedOn.get('remote:0:d1')).toEqual({ local: null, remote: onDrive('d1') });
    expect(decidedOn.get('local:0:l1')!.local).toBe(vaultStore.entries[1]);
    expect(decidedOn.get('local:0:e1')).toEqual({ local: vaultStore.entries[0], remote: theirs });
    expect([...decidedOn.keys()].sort()).toEqual(['local:0:e1', 'local:0:l1', 'remote:0:d1']);
  });

  it('records sharing an id are rows of their own, each taken by its position', async () => {
    const { requests } = stubCommit({ kind: 'committed' });
    const ui = await open({ entries: [entry(), onDrive('d1'), onDrive('d1', { name: 'Other twin' })] });
    expect(ui.rows().map((r) => [r.dataset.key, r.textContent!.includes('Other twin')])).toEqual([
      ['remote:0:d1', false],
      ['remote:1:d1', true],
    ]);
    click(ui.row('remote:1:d1'));
    expect(ui.row('remote:0:d1')!.getAttribute('aria-pressed')).toBe('true');
    expect(ui.row('remote:1:d1')!.getAttribute('aria-pressed')).toBe('false');
    click(ui.action('merge-apply'));
    await settle();
    expect([...requests[0].entries.choices.addedDrop]).toEqual(['remote:1:d1']);
    expect(requests[0].entries.decidedOn.get('remote:1:d1')!.remote!.name).toBe('Other twin');
  });

  it('a decision never compares the vaults again', async () => {
    const ui = await open({ entries: [entry({ used: 9 }), onDrive('d1'), onDrive('d2')] });
    const diffs = () => vi.mocked(vaultDiff.diffEntries).mock.calls.length + vi.mocked(vaultDiff.diffNotes).mock.calls.length;
    const before = diffs();
    click(ui.row('remote:0:d1'));
    click(ui.row('remote:0:d2'));
    click(ui.row('remote:0:d1'));
    click(ui.action('merge-next'));
    click(ui.choice('local:0:e1', 'device'));
    click(ui.choice('local:0:e1', 'both'));
    click(ui.action('merge-back'));
    expect(diffs()).toBe(before);
  });

  it('an item that appears later gets its default, and an untick stays with its own record', async () => {
    const { requests } = stubCommit({ kind: 'committed' });
    const ui = await open({ entries: [entry(), onDrive('d1'), onDrive('d2')] });
    click(ui.row('remote:0:d2'));
    // Drive's copy is read again: a record comes in ahead of the others.
    vaultStore.setPendingMerge({
      remotePayload: payload({ entries: [onDrive('d0'), entry(), onDrive('d1'), onDrive('d2')] }),
      origin: 'drift',
    });
    await settle();
    expect(ui.rows().map((r) => [r.dataset.key, r.getAttribute('aria-pressed')])).toEqual([
      ['remote:0:d0', 'true'],
      ['remote:0:d1', 'true'],
      ['remote:0:d2', 'false'],
    ]);
    click(ui.action('merge-apply'));
    await settle();
    expect([...requests[0].entries.choices.addedDrop]).toEqual(['remote:0:d2']);
  });
});

describe('mounted again', () => {
  it('for the same pending merge (the window crossed the layouts), the step and decisions are where they were', async () => {
    stubCommit(new Error('error.gdrive.noVaultFound'));
    let ui = await open({ entries: [entry(), onDrive('d1'), onDrive('d2')] }, 'drift', { entries: [entry(), entry({ id: 'l1' })] });
    click(ui.row('remote:0:d1'));
    click(ui.action('merge-next'));
    click(ui.row('local:0:l1'));
    click(ui.action('merge-apply'));
    await settle();
    cleanup();
    ui = wizard(render(MergeWizard));
    expect(ui.step()).toBe('removed');
    expect(ui.row('local:0:l1')!.getAttribute('aria-pressed')).toBe('false');
    expect(ui.q('[data-testid="merge-error"]')).not.toBeNull();
    click(ui.action('merge-back'));
    expect(ui.row('remote:0:d1')!.getAttribute('aria-pressed')).toBe('false');
    expect(ui.row('remote:0:d2')!.getAttribute('aria-pressed')).toBe('true');

    // Another merge starts afresh.
    cleanup();
    vaultStore.setPendingMerge({ ...vaultStore.pendingMerge! });
    ui = wizard(render(MergeWizard));
    expect(ui.step()).toBe('added');
    expect(ui.row('remote:0:d1')!.getAttribute('aria-pressed')).toBe('true');
    expect(ui.q('[data-testid="merge-error"]')).toBeNull();
  });

  it('another merge set while the wizard is open (not Drive read again) starts from the defaults and the first step', async () => {
    const { requests } = stubCommit(new Error('error.gdrive.noVaultFound'), { kind: 'committed' });
    const drive = { entries: [entry(), onDrive('d1')] };
    const ui = await open(drive, 'drift', { entries: [entry(), entry({ id: 'l1' })] });
    click(ui.row('remote:0:d1'));
    click(ui.action('merge-next'));
    click(ui.row('local:0:l1'));
    click(ui.action('merge-apply'));
    await settle();
    ui.row('local:0:l1')!.focus();
    // Not the same merge with Drive read again: another vault, paired another way.
    vaultStore.setPendingMerge({ remotePayload: payload(drive), origin: 'first-connect', drivePassword: 'drive-pw' });
    await settle();
    expect(ui.step()).toBe('added');
    expect(ui.row('remote:0:d1')!.getAttribute('aria-pressed')).toBe('true');
    expect(ui.q('[data-testid="merge-error"]')).toBeNull();
    click(ui.action('merge-next'));
    const kept = ui.rows().map((r) => r.getAttribute('aria-pressed'));
    expect(kept.length).toBeGreaterThan(0);
    expect(kept.every((on) => on === 'true')).toBe(true);
    click(ui.action('merge-apply'));
    await settle();
    const last = requests.at(-1)!;
    for (const side of [last.entries, last.notes]) {
      expect(side.choices.addedDrop.size + side.choices.removedDrop.size + side.choices.modifiedChoice.size).toBe(0);
      expect(side.decidedOn.size).toBe(0);
    }
  });

  it('a merge cleared as the screen goes away in the same moment keeps nothing either', async () => {
    let ui = await open({ entries: [entry(), onDrive('d1')] });
    const merge = vaultStore.pendingMerge!;
    click(ui.row('remote:0:d1'));
    await settle();
    // As the layout does on a lock: the screen is dropped before the wizard's effects run again.
    vaultStore.clearPendingMerge();
    cleanup();
    await settle();
    vaultStore.setPendingMerge(merge);
    ui = wizard(render(MergeWizard));
    await settle();
    expect(ui.row('remote:0:d1')!.getAttribute('aria-pressed')).toBe('true');
  });

  it.each(['cancel', 'lock', 'commit'])('a merge let go of by a %s keeps nothing of what was decided', async (how) => {
    let ui = await open({ entries: [entry(), onDrive('d1')] });
    const merge = vaultStore.pendingMerge!;
    click(ui.row('remote:0:d1'));
    await settle();
    if (how === 'cancel') {
      click(ui.action('merge-cancel'));
    } else if (how === 'commit') {
      vi.spyOn(vaultStore, 'commitMerge').mockImplementation(async () => {
        vaultStore.clearPendingMerge();
        return { kind: 'committed' };
      });
      click(ui.action('merge-apply'));
    } else {
      await vaultStore.lock({ discardUnsaved: true });
      await settle();
      await vaultStore.unlock('master');
    }
    await settle();
    expect(vaultStore.pendingMerge).toBeNull();
    cleanup();
    // The very same merge set again (nothing stops a dialog from doing so) must not bring the untick back.
    vaultStore.setPendingMerge(merge);
    navStore.go('merge');
    ui = wizard(render(MergeWizard));
    await settle();
    expect(ui.row('remote:0:d1')!.getAttribute('aria-pressed')).toBe('true');
  });
});
