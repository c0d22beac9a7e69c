import { describe, expect, it } from 'vitest';
import type { VaultPayload } from '../vault';
import { mergeRequest } from '../../../testing/mergeFixtures';
import { storedEntry as entry, storedPayload as payload } from '../../../testing/vaultFixtures';
import { readableDrivePayload } from './drivePayload';
import { driftCategories, firstConnectSettings, planMerge, sameDrivePayload, sameValue, staleDecisions } from './mergeCommit';
import type { Category, Note } from '../records';

const note = (over: Partial<Note> = {}): Note => ({ id: 'n1', title: 'Pins', text: '1234', cat: null, created: 1, used: 1, ...over });
const cat = (id: string, label: string): Category => ({ id, label, color: 'cat-red' });
let ids = 0;
const newId = () => `new-${++ids}`;

describe('sameValue', () => {
  it.each<[string, unknown, unknown, boolean]>([
    ['objects in another key order', { a: 1, b: { c: [1, 2], d: 'x' } }, { b: { d: 'x', c: [1, 2] }, a: 1 }, true],
    ['a key holding undefined and an absent key', { a: 1, b: undefined }, { a: 1 }, true],
    ['null and an absent key', { a: 1, b: null }, { a: 1 }, false],
    ['arrays in another order', [1, 2], [2, 1], false],
    ['an array and an object with its indexes', [1], { 0: 1 }, false],
    ['one more key', { a: 1 }, { a: 1, b: 2 }, false],
    ['a number and its text', { a: 1 }, { a: '1' }, false],
    ['two NaNs', [NaN], [NaN], true],
    ['null and an empty object', null, {}, false],
  ])('%s: %s', (_what, a, b, same) => {
    expect(sameValue(a, b)).toBe(same);
    expect(sameValue(b, a)).toBe(same);
  });
});

describe('sameDrivePayload', () => {
  const base = (): VaultPayload => payload({ notes: [note()] });
  it.each<[string, (p: VaultPayload) => unknown, boolean]>([
    [
      'the same contents in another key order',
      (p) => ({
        masterPasswordChangedAt: p.masterPasswordChangedAt,
        settings: { ...p.settings },
        notes: p.notes,
        entries: p.entries.map((e) => ({ ...e })),
      }),
      true,
    ],
    ['a key the page does not compare', (p) => ({ ...p, written: 'by another version' }), true],
    ['an entry changed', (p) => ({ ...p, entries: [{ ...p.entries[0], password: 'other' }] }), false],
    ['an entry more', (p) => ({ ...p, entries: [...p.entries, entry({ id: 'e2' })] }), false],
    ['a note changed', (p) => ({ ...p, notes: [note({ text: '4321' })] }), false],
    ['a setting changed', (p) => ({ ...p, settings: { ...p.settings, autoLock: false } }), false],
    ['a category renamed', (p) => ({ ...p, settings: { ...p.settings, categories: [cat('c1', 'Job')] } }), false],
    ['the password date changed', (p) => ({ ...p, masterPasswordChangedAt: 6 }), false],
  ])('%s', (_what, change, same) => {
    expect(sameDrivePayload(base(), change(base()))).toBe(same);
  });

  it('reads a missing list as empty and a missing date as null, as the wizard does', () => {
    const bare = { entries: [], settings: {} };
    expect(sameDrivePayload(bare, { entries: [], notes: [], settings: {}, masterPasswordChangedAt: null })).toBe(true);
    expect(sameDrivePayload(bare, { entries: [], notes: [note()], settings: {} })).toBe(false);
  });

  it.each([null, 'text', [], 5])('an answer %j is no vault', (answer) => {
    expect(readableDrivePayload(answer)).toBeNull();
    expect(sameDrivePayload(base(), answer)).toBe(false);
  });
});

describe('planMerge', () => {
  const local = { entries: [entry({ id: 'e1', name: 'Mail' }), entry({ id: 'e2', name: 'Bank' })], notes: [note()] };
  const drive = payload({
    entries: [entry({ id: 'e1', name: 'Mail', password: 'drive pw' }), entry({ id: 'r1', name: 'Shop' })],
    notes: [note()],
  });
  const shown = {
    modified: { local: local.entries[0], remote: drive.entries[0] },
    added: { local: null, remote: drive.entries[1] },
    removed: { local: local.entries[1], remote: null },
  };

  it('merges the lists it is given with the decisions, by id', () => {
    const plan = planMerge(
      local,
      drive,
      'id',
      mergeRequest({
        entries: {
          modifiedChoice: [['local:0:e1', 'drive']],
          removedDrop: ['local:0:e2'],
          decidedOn: [
            ['local:0:e1', shown.modified],
            ['local:0:e2', shown.removed],
          ],
        },
      }),
      newId,
    );
    expect(plan.kind).toBe('merged');
    if (plan.kind !== 'merged') return;
    expect(plan.entries.map((e) => [e.id, e.password])).toEqual([
      ['r1', 'pw-1'],
      ['e1', 'drive pw'],
    ]);
    expect(plan.notes).toEqual(local.notes);
  });

  // What the user saw when deciding, against the lists now.
  it.each<[string, typeof local, VaultPayload, string[]]>([
    ['nothing changed', local, drive, []],
    [
      'the decided pair edited here',
      { ...local, entries: [{ ...local.entries[0], user: 'new' }, local.entries[1]] },
      drive,
      ['local:0:e1'],
    ],
    [
      'the decided pair edited on Drive',
      local,
      { ...drive, entries: [{ ...drive.entries[0], user: 'new' }, drive.entries[1]] },
      ['local:0:e1'],
    ],
    [
      'the decided pair now equal (the item is gone)',
      { ...local, entries: [{ ...local.entries[0], password: 'drive pw' }, local.entries[1]] },
      drive,
      ['local:0:e1'],
    ],
    ['the decided pair lost its Drive side', local, { ...drive, entries: [drive.entries[1]] }, ['local:0:e1']],
    [
      'the added record changed on Drive',
      local,
      { ...drive, entries: [drive.entries[0], { ...drive.entries[1], url: 'x.org' }] },
      ['remote:0:r1'],
    ],
    ['the removed record deleted here', { ...local, entries: [local.entries[0]] }, drive, ['local:0:e2']],
    ['an undecided record changed here', { ...local, notes: [note({ text: 'edited' })] }, drive, []],
  ])('%s', (_what, now, driveNow, staleKeys) => {
    const request = mergeRequest({
      entries: {
        decidedOn: [
          ['local:0:e1', shown.modified],
          ['remote:0:r1', shown.added],
          ['local:0:e2', shown.removed],
        ],
      },
    });
    const plan = planMerge(now, driveNow, 'id', request, newId);
    if (staleKeys.length === 0) expect(plan.kind).toBe('merged');
    else expect(plan).toEqual({ kind: 'stale', entries: staleKeys, notes: [] });
    expect(staleDecisions(now, driveNow, 'id', request)).toEqual(staleKeys.length === 0 ? null : { entries: staleKeys, notes: [] });
  });

  it('pairs by name when told, and reports stale notes by their keys', () => {
    const mine = { entries: [entry({ id: 'x', name: 'mail ' })], notes: [note({ id: 'a', title: 'Pins' })] };
    const theirs = payload({ entries: [entry({ id: 'y', name: 'Mail' })], notes: [note({ id: 'b', title: 'pins', text: 'drive' })] });
    const seen = { local: mine.notes[0], remote: theirs.notes![0] };
    const merged = planMerge(
      mine,
      theirs,
      'name',
      mergeRequest({
        entries: { modifiedChoice: [['local:0:x', 'device']] },
        notes: { modifiedChoice: [['local:0:a', 'device']], decidedOn: [['local:0:a', seen]] },
      }),
      newId,
    );
    expect(merged.kind === 'merged' && [merged.entries.map((e) => e.id), merged.notes.map((n) => n.text)]).toEqual([['x'], ['1234']]);
    const edited = { ...mine, notes: [note({ id: 'a', title: 'Pins', text: 'edited' })] };
    expect(planMerge(edited, theirs, 'name', mergeRequest({ notes: { decidedOn: [['local:0:a', seen]] } }), newId)).toEqual({
      kind: 'stale',
      entries: [],
      notes: ['local:0:a'],
    });
  });

  it('leaves its inputs as they were', () => {
    const frozen = structuredClone({ local, drive });
    planMerge(local, drive, 'id', mergeRequest(), newId);
    expect({ local, drive }).toEqual(frozen);
  });
});

describe('the merged categories', () => {
  const device = [cat('c1', 'Work'), cat('c3', 'Local')];
  const driveCats = [cat('c2', 'Home'), cat('c1', 'Job')];

  it("a first connection keeps Drive's settings and adds this device's categories, Drive's version first", () => {
    const drive = payload({ settings: { ...payload().settings, autoLock: false, categories: driveCats, extra: 1 } });
    expect(firstConnectSettings(drive, device)).toEqual({
      ...drive.settings,
      categories: [cat('c2', 'Home'), cat('c1', 'Job'), cat('c3', 'Local')],
    });
    expect(drive.settings.categories).toEqual(driveCats);
  });

  it("another device's changes keep this device's categories and add Drive's others", () => {
    expect(driftCategories(device, payload({ settings: { ...payload().settings, categories: driveCats } }))).toEqual([
      cat('c1', 'Work'),
      cat('c3', 'Local'),
      cat('c2', 'Home'),
    ]);
  });

  it('settings or categories another device left out count as none', () => {
    const bare = { entries: [], settings: 'odd' } as unknown as VaultPayload;
    expect(firstConnectSettings(bare, device)).toEqual({ categories: device });
    expect(driftCategories(device, bare)).toEqual(device);
    expect(driftCategories(device, { entries: [], settings: { categories: 'x' } } as unknown as VaultPayload)).toEqual(device);
  });
});
