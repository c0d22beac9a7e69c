import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));
import { ipcFake as fake } from '../testing/ipcMock';

import { auditReport } from '../lib/model/audit';
import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { makeEntry } from '../testing/entryFixtures';
import { button, cleanup, click, render } from '../testing/screen';
import { vaultStore } from '../stores/vault.svelte';
import { newVaultPayload, type StoredEntry } from '../lib/model/vault';
import VaultOverviewPane from './VaultOverviewPane.svelte';

/** Unlocks the store on these entries, the breach check off, held, failing or finding nothing. */
async function unlockWith(entries: StoredEntry[], breach: 'off' | 'held' | 'fails' | 'done'): Promise<void> {
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  const native = new Fake();
  fake.current = native;
  const payload = newVaultPayload();
  payload.entries = entries as never;
  payload.settings.checkBreaches = breach !== 'off';
  native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
  native.on('biometric_enrolled', () => false);
  if (breach === 'held') native.hold('check_passwords_breached');
  else if (breach === 'fails') native.fail('check_passwords_breached', 'network unreachable');
  else native.on('check_passwords_breached', (a) => (a.passwords as string[]).map(() => 0));
  await vaultStore.unlock('master');
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

// The pane shows an unlocked vault's figures; the breach check is off unless a test turns it on.
beforeEach(async () => {
  vi.useFakeTimers();
  await unlockWith([], 'off');
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  flushSync();
  fake.current = null;
  vi.useRealTimers();
});

// Scores by a fixed table, so the figures do not depend on the estimator.
const score = (p: string) => (p === 'weak' ? 1 : 5);
const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

function show(entries: StoredEntry[]) {
  const audit = auditReport(entries, new Set(), score);
  const calls: string[] = [];
  const root = render(VaultOverviewPane, {
    audit,
    total: entries.length,
    issueCount: audit.total,
    onOpenAudit: () => calls.push('audit'),
    onOpenGen: () => calls.push('gen'),
    onNew: () => calls.push('new'),
  });
  return { root, calls };
}

const figures = (root: ParentNode) =>
  [...root.querySelectorAll('.es-card')].map((c) => [text(c.querySelector('.es-l')), text(c.querySelector('.es-v'))]);

describe('VaultOverviewPane', () => {
  it.each([
    // entries → score, gauge colour, title, audit button, figures (weak, reused, strong, total)
    [[], '100', 'var(--good)', 'Your vault is ready to fill.', false, ['0', '0', '0', '0']],
    [
      [makeEntry({ password: 'Aa1!long-one' }), makeEntry({ password: 'Bb2!long-two' })],
      '100',
      'var(--good)',
      'All credentials are in good shape.',
      false,
      ['0', '0', '2', '2'],
    ],
    [
      [
        makeEntry({ password: 'Aa1!long-one' }),
        makeEntry({ password: 'Bb2!long-two' }),
        makeEntry({ password: 'Cc3!long-3' }),
        makeEntry({ password: 'weak' }),
      ],
      '75',
      'var(--warn)',
      '1 item needs a little attention.',
      true,
      ['1', '0', '3', '4'],
    ],
    [
      [makeEntry({ password: 'Same!pass-1' }), makeEntry({ password: 'Same!pass-1' })],
      '0',
      'var(--bad)',
      '2 items need a little attention.',
      true,
      ['0', '2', '0', '2'],
    ],
  ])('%#: score %s in %s, "%s"', (entries, scoreText, color, title, auditButton, values) => {
    const { root } = show(entries as StoredEntry[]);
    expect(text(root.querySelector('.ds-empty-gauge-inner .v'))).toBe(scoreText);
    const value = root.querySelector('.ds-empty-gauge .gauge-value')!;
    expect(value.getAttribute('stroke')).toBe(color);
    const c = 2 * Math.PI * 52;
    expect(value.getAttribute('stroke-dasharray')).toBe(`${(Number(scoreText) / 100) * c} ${c}`);
    expect(text(root.querySelector('.ds-empty-title'))).toBe(title);
    expect(!!root.querySelector('.ds-empty-title .serif-i')).toBe(true);
    expect([...root.querySelectorAll('button')].some((b) => text(b) === 'Open security audit')).toBe(auditButton);
    expect(figures(root)).toEqual([
      ['WEAK', values[0]],
      ['REUSED', values[1]],
      ['STRONG', values[2]],
      ['TOTAL', values[3]],
    ]);
  });

  it('reads as pending, with no score or figure, while the audit is not made yet', () => {
    const root = render(VaultOverviewPane, {
      audit: null,
      total: 3,
      issueCount: 0,
      onOpenAudit: () => {},
      onOpenGen: () => {},
      onNew: () => {},
    });
    expect(text(root.querySelector('.ds-empty-title'))).toBe('Checking password strength…');
    expect(text(root.querySelector('.ds-empty-gauge .v'))).toBe('–');
    expect(figures(root)).toEqual([
      ['WEAK', '–'],
      ['REUSED', '–'],
      ['STRONG', '–'],
      ['TOTAL', '3'],
    ]);
  });

  it('calls back from its buttons; the generate button is the drawer toggle', () => {
    const { root, calls } = show([makeEntry({ password: 'weak' })]);
    click(button(root, 'New entry'));
    click(button(root, 'Open security audit'));
    const gen = button(root, 'Generate password');
    expect(gen.hasAttribute('data-gen-toggle')).toBe(true);
    click(gen);
    expect(calls).toEqual(['new', 'audit', 'gen']);
  });

  it('is a region named by its breadcrumb, with the encryption footer', () => {
    const { root } = show([]);
    const section = root.querySelector('section.ds-detail-col')!;
    expect(document.getElementById(section.getAttribute('aria-labelledby')!)!.textContent).toBe('Overview');
    expect(text(root.querySelector('.ds-breadcrumb'))).toBe('Kelvo / Overview');
    expect(text(root.querySelector('.ds-e2e-footer'))).toBe(
      'End-to-end encrypted · XChaCha20-Poly1305 + Argon2id Your master password never leaves this device.',
    );
  });

  // A vault without a flagged entry reads as sound only once the breach check is off or done.
  it.each([
    // breach check → title, sub, sound figure, score
    ['off', 'off', 'All credentials are in good shape.', true, '1', '100'],
    ['done', 'done', 'All credentials are in good shape.', true, '1', '100'],
    ['running', 'held', 'Checking breach database…', false, '–', '–'],
    ['failed', 'fails', "The breach check couldn't be done", false, '–', '–'],
  ] as const)('breach check %s', async (_label, breach, title, sub, sound, score) => {
    await unlockWith([makeEntry({ password: 'Aa1!long-one' })], breach);
    const { root } = show(vaultStore.entries as StoredEntry[]);
    expect(text(root.querySelector('.ds-empty-title'))).toBe(title);
    expect(root.querySelector('.ds-empty-sub') !== null).toBe(sub);
    expect(figures(root)[2]).toEqual(['STRONG', sound]);
    expect(text(root.querySelector('.ds-empty-gauge-inner .v'))).toBe(score);
  });
});
