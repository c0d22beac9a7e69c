import { afterEach, describe, expect, it, vi } from 'vitest';
import { languageStore } from '../../../stores/language.svelte';
import type { DeepReadonly } from '../vault';
import {
  chooseVersion,
  clampStep,
  entryFieldText,
  forgetKeys,
  isKept,
  isLongNoteText,
  mergeDate,
  mergeSteps,
  noDecisions,
  noteFieldText,
  notePreview,
  toggleKept,
  versionOf,
} from './mergeWizard';
import type { Entry, Note } from '../records';
import { diffEntries, diffNotes, noDate } from './vaultDiff';
import { entry as kitEntry } from './diffTestKit';

// The kit's login with this file's colour, date and password.
const entry = (over: Partial<Entry> = {}): Entry => kitEntry({ color: 'fc-teal', used: 1, password: 'pw', ...over });
const note = (over: Partial<Note> = {}): Note => ({ id: 'n1', title: 'Codes', text: 'a', cat: null, created: 1, used: 1, ...over });

afterEach(() => {
  languageStore.setLang('en');
  vi.restoreAllMocks();
});

describe('steps', () => {
  it.each<[string, Entry[], Entry[], Note[], Note[], string[]]>([
    ['nothing differs', [entry()], [entry()], [note()], [note()], []],
    ['only notes differ', [entry()], [entry()], [note()], [note({ text: 'b' }), note({ id: 'n2' })], ['added', 'modified']],
    ['an entry only here, a note only on Drive', [entry(), entry({ id: 'e2' })], [entry()], [], [note()], ['added', 'removed']],
    ['all three', [entry(), entry({ id: 'e2' })], [entry({ used: 2 }), entry({ id: 'e3' })], [], [], ['added', 'removed', 'modified']],
  ])('%s', (_, localE, remoteE, localN, remoteN, steps) => {
    expect(mergeSteps(diffEntries(localE, remoteE), diffNotes(localN, remoteN))).toEqual(steps);
  });

  it.each([
    [0, 3, 0],
    [2, 3, 2],
    [2, 1, 0],
    [5, 2, 1],
    [1, 0, 0],
  ])('index %d of %d steps is shown as %d', (index, count, shown) => {
    expect(clampStep(index, count)).toBe(shown);
  });
});

describe('decisions', () => {
  const shown = { local: null, remote: entry() as DeepReadonly<Entry> };

  it('hold only what differs from the defaults, with the records shown when it was decided', () => {
    let side = noDecisions<Entry>();
    expect(isKept(side, 'added', 'remote:0:e1')).toBe(true);
    side = toggleKept(side, 'added', 'remote:0:e1', shown);
    expect(isKept(side, 'added', 'remote:0:e1')).toBe(false);
    expect([...side.choices.addedDrop]).toEqual(['remote:0:e1']);
    expect(side.decidedOn.get('remote:0:e1')).toBe(shown);
    // Ticked again: back at the default, no decision is left.
    side = toggleKept(side, 'added', 'remote:0:e1', shown);
    expect(side.choices.addedDrop.size).toBe(0);
    expect(side.decidedOn.size).toBe(0);

    side = toggleKept(side, 'removed', 'local:0:e2', { local: entry({ id: 'e2' }), remote: null });
    expect(isKept(side, 'removed', 'local:0:e2')).toBe(false);
    expect(isKept(side, 'added', 'local:0:e2')).toBe(true);

    const pair = { local: entry(), remote: entry({ used: 2 }) };
    side = chooseVersion(side, 'local:0:e1', 'drive', pair);
    expect(versionOf(side, 'local:0:e1')).toBe('drive');
    expect(side.decidedOn.get('local:0:e1')).toBe(pair);
    side = chooseVersion(side, 'local:0:e1', 'both', pair);
    expect(versionOf(side, 'local:0:e1')).toBe('both');
    expect(side.choices.modifiedChoice.size).toBe(0);
    expect([...side.decidedOn.keys()]).toEqual(['local:0:e2']);
  });

  it('never change the decisions they are given', () => {
    const before = noDecisions<Entry>();
    const after = toggleKept(before, 'added', 'k', shown);
    chooseVersion(after, 'm', 'device', shown);
    forgetKeys(after, ['k']);
    expect(before.choices.addedDrop.size).toBe(0);
    expect(after.choices.addedDrop.has('k')).toBe(true);
    expect(after.choices.modifiedChoice.size).toBe(0);
  });

  it('forgetting keys puts those items back at their defaults and keeps the others', () => {
    let side = noDecisions<Entry>();
    side = toggleKept(side, 'added', 'a', shown);
    side = toggleKept(side, 'removed', 'r', shown);
    side = chooseVersion(side, 'm', 'device', shown);
    side = chooseVersion(side, 'm2', 'drive', shown);
    side = forgetKeys(side, ['a', 'm', 'unknown']);
    expect([...side.choices.addedDrop]).toEqual([]);
    expect([...side.choices.removedDrop]).toEqual(['r']);
    expect([...side.choices.modifiedChoice]).toEqual([['m2', 'drive']]);
    expect([...side.decidedOn.keys()].sort()).toEqual(['m2', 'r']);
  });
});

describe('value texts', () => {
  const march5 = new Date(2025, 2, 5, 12).getTime();

  it.each<[string, Partial<Entry> | Record<string, unknown>, string]>([
    ['name', { name: 'Bank' }, 'Bank'],
    ['name', { name: '' }, '—'],
    ['user', { user: '' }, '—'],
    ['url', { url: 'bank.example' }, 'bank.example'],
    ['email', { email: 'me@x.io' }, 'me@x.io'],
    ['phone', { phone: '' }, '—'],
    ['notes', { notes: 'line' }, 'line'],
    ['cat', { cat: 'c-42' }, 'c-42'],
    ['cat', { cat: null }, '—'],
    ['password', { password: 'abc' }, '•••'],
    ['password', { password: 'a'.repeat(40) }, '•'.repeat(12)],
    ['password', { password: '' }, '—'],
    ['password', { password: '😀é' }, '••'],
    ['cardNumber', { cardNumber: '4242424242424242' }, '•'.repeat(12)],
    ['cardCvv', { cardCvv: '123' }, '•••'],
    ['cardPin', {}, '—'],
    ['color', { color: 'fc-rose' }, 'fc-rose'],
    ['strength', { strength: 'good' }, 'Strong'],
    ['strength', { strength: 'mid' }, 'Medium'],
    ['strength', { strength: 'weak' }, 'Weak'],
    ['used', { used: march5 }, 'Mar 5, 2025'],
    ['used', { used: Number.NaN }, '—'],
    ['used', { used: 8.64e15 + 1 }, '—'],
    ['fav', { fav: true }, 'Yes'],
    ['fav', { fav: false }, 'No'],
    [
      'securityQuestions',
      {
        securityQuestions: [
          { label: 'a', value: 'b' },
          { label: 'c', value: 'd' },
        ],
      },
      '2',
    ],
    ['customFields', { customFields: [] }, '0'],
    ['type', {}, 'password'],
    ['type', { type: 'card' }, 'card'],
    ['cardHolder', { cardHolder: 'J DOE' }, 'J DOE'],
    ['cardExpiry', { cardExpiry: '' }, '—'],
    ['cardBrand', { cardBrand: 'visa' }, 'visa'],
    ['envText', { envText: 'A=1\r\nB=2\nC=3' }, '3'],
    ['envText', { envText: 'A=1' }, '1'],
    ['envText', { envText: '' }, '—'],
    ['envText', {}, '—'],
    ['keyFiles', { keyFiles: [{ name: 'id', data: 'eA==' }] }, '1'],
    ['keyFiles', { keyFiles: [] }, '—'],
    ['keyFiles', {}, '—'],
  ])('entry %s of %o is "%s"', (field, over, text) => {
    expect(entryFieldText(field, entry(over as Partial<Entry>))).toBe(text);
  });

  const categories = [{ id: 'c1', label: 'Work', color: 'cat-red' }];
  it.each<[string, Partial<Note>, string]>([
    ['title', { title: 'Codes' }, 'Codes'],
    ['title', { title: '' }, '—'],
    ['cat', { cat: 'c1' }, 'Work'],
    ['cat', { cat: 'gone' }, '—'],
    ['cat', { cat: null }, '—'],
    ['created', { created: march5 }, 'Mar 5, 2025'],
    ['created', { created: -8.7e15 }, '—'],
    ['used', { used: Infinity }, '—'],
  ])('note %s of %o is "%s"', (field, over, text) => {
    expect(noteFieldText(field, note(over), categories)).toBe(text);
  });

  it('dates follow the interface language', () => {
    languageStore.setLang('de');
    expect(mergeDate(march5)).toBe(new Intl.DateTimeFormat('de-DE', { year: 'numeric', month: 'short', day: 'numeric' }).format(march5));
    expect(mergeDate(march5)).not.toBe('Mar 5, 2025');
  });

  it.each([Number.NaN, Infinity, -Infinity, 8.64e15 + 1, -8.64e15 - 1, '5', null, undefined, {}])(
    'a date of %s shows as the empty mark, never an error',
    (value) => {
      expect(mergeDate(value)).toBe(noDate);
    },
  );

  it('one formatter per language, whatever the number of dates', async () => {
    vi.resetModules();
    const fresh = await import('./mergeWizard');
    const made = vi.spyOn(Intl, 'DateTimeFormat');
    for (const lang of ['en', 'fr', 'en', 'ru', 'fr'] as const) {
      for (let i = 0; i < 50; i++) fresh.mergeDate(march5 + i * 86_400_000, lang);
    }
    expect(made).toHaveBeenCalledTimes(3);
  });

  it.each<[string, string]>([
    ['  many\n\n words\there  ', ' many words here '],
    ['   \n\t ', ''],
    ['x'.repeat(80), 'x'.repeat(60)],
    ['😀'.repeat(70), '😀'.repeat(60)],
  ])('the note row preview of %j is %j', (text, preview) => {
    expect(notePreview(text)).toBe(preview);
  });

  it.each<[string, string, boolean]>([
    ['140 characters', 'a'.repeat(140), false],
    ['141 characters', 'a'.repeat(141), true],
    ['two line feeds', 'a\nb\nc', false],
    ['three line feeds', 'a\nb\nc\nd', true],
    ['140 characters with two line feeds', `${'a'.repeat(69)}\n${'b'.repeat(69)}\n`, false],
    ['140 emoji', '😀'.repeat(140), false],
  ])('%s: long is %s', (_, text, long) => {
    expect(isLongNoteText(text)).toBe(long);
  });
});
