import { describe, expect, it } from 'vitest';
import { clipboardClearNeedsWarning, masterPasswordLine, updateRowView, type UpdateSource } from './settingsRows';
import { siteDomain, siteUrl } from '../../lib/platform/site';

const now = Date.UTC(2026, 2, 5, 12);

describe('settings row texts', () => {
  it.each([
    [null, 'Last change not tracked yet'],
    [undefined, 'Last change not tracked yet'],
    [Number.NaN, 'Last change not tracked yet'],
    [now - 30_000, 'Last changed just now'],
    [now - 2 * 3600_000, 'Last changed 2h ago'],
  ])('master-password line for %s', (changedAt, line) => {
    expect(masterPasswordLine(changedAt, now)).toBe(line);
  });

  it('the web site is the build setting, shown by its host name', () => {
    expect(siteUrl).toBe('https://site.example.test');
    expect([
      siteDomain('https://kelvosecuritymanager.com'),
      siteDomain('https://www.example.org/path?q=1'),
      siteDomain('nonsense'),
    ]).toEqual(['kelvosecuritymanager.com', 'www.example.org', 'nonsense']);
  });

  it('no clipboard warning on this platform', () => {
    expect(clipboardClearNeedsWarning()).toBe(false);
  });

  const idle: UpdateSource = { available: null, checking: false, checked: false, errored: false, openFailed: false };
  it.each([
    ['never checked', idle, ['check', 'Check for updates', 'See if a new version is available', false]],
    ['checking', { ...idle, checking: true, errored: true }, ['check', 'Check for updates', 'Checking…', true]],
    ['failed', { ...idle, checked: true, errored: true }, ['check', 'Check for updates', "Couldn't check for updates", false]],
    ['up to date', { ...idle, checked: true }, ['check', 'Check for updates', "You're on the latest version", false]],
    [
      'available',
      { ...idle, checked: true, available: { latestVersion: '0.2.0' } },
      ['available', 'Update available (0.2.0)', 'Open the upgrade instructions', false],
    ],
    [
      'open failed',
      { ...idle, available: { latestVersion: '0.2.0' }, openFailed: true },
      ['available', 'Update available (0.2.0)', "Couldn't open the page. Please update Kelvo manually.", false],
    ],
  ] as const)('update row: %s', (_label, state, [kind, label, sub, disabled]) => {
    const view = updateRowView(state);
    expect([view.kind, view.label, view.sub, view.disabled]).toEqual([kind, label, sub, disabled]);
  });
});
