import { describe, expect, it } from 'vitest';
import type { Entry } from '../records';
import { entriesEqual, entryChangedFields, noteChangedFields, notesEqual } from './vaultDiff';
import { march5, entry, note, frozen } from './diffTestKit';

// ---- equality -----------------------------------------------------------------

describe('entryChangedFields and entriesEqual', () => {
  const every: Partial<Entry> = {
    name: 'x',
    user: 'x',
    url: 'x',
    color: 'x',
    strength: 'weak',
    used: 7,
    fav: true,
    cat: 'c9',
    password: 'x',
    email: 'x',
    phone: 'x',
    notes: 'x',
    securityQuestions: [{ label: 'q', value: 'a' }],
    customFields: [{ label: 'f', value: 'v' }],
    type: 'card',
    cardHolder: 'x',
    cardNumber: 'x',
    cardExpiry: 'x',
    cardCvv: 'x',
    cardPin: 'x',
    cardBrand: 'x',
    envText: 'x',
    keyFiles: [{ name: 'k', data: 'AA==' }],
  };

  it('names every differing field in the fixed order, never the id', () => {
    const a = frozen(entry({ id: 'a' }));
    const b = frozen(entry({ id: 'b', ...every }));
    expect(entryChangedFields(a, b)).toEqual([
      'name',
      'user',
      'url',
      'color',
      'strength',
      'used',
      'fav',
      'cat',
      'password',
      'email',
      'phone',
      'notes',
      'securityQuestions',
      'customFields',
      'type',
      'cardHolder',
      'cardNumber',
      'cardExpiry',
      'cardCvv',
      'cardPin',
      'cardBrand',
      'envText',
      'keyFiles',
    ]);
    expect(entriesEqual(a, b)).toBe(false);
    expect(entriesEqual(a, frozen(entry({ id: 'zz' })))).toBe(true);
  });

  it('tells a pair apart by any one field alone', () => {
    const a = frozen(entry({ id: 'a' }));
    for (const [field, value] of Object.entries(every)) {
      const b = frozen(entry({ id: 'a', [field]: value }));
      expect(entryChangedFields(a, b), field).toEqual([field]);
      expect(entriesEqual(a, b), field).toBe(false);
      expect(entriesEqual(b, a), field).toBe(false);
    }
    const n = frozen(note({ id: 'a' }));
    for (const [field, value] of Object.entries({ title: 'x', text: 'x', cat: 'c', created: 9, used: 9 })) {
      expect(notesEqual(n, frozen(note({ id: 'a', [field]: value }))), field).toBe(false);
    }
  });

  it.each<[string, Partial<Entry>, Partial<Entry>, string[]]>([
    ['only the last-edited time', { used: 1 }, { used: 2 }, ['used']],
    ['absent type and "password"', {}, { type: 'password' as never }, []],
    ['null type and absent', { type: null as never }, {}, []],
    ['card and absent type', { type: 'card' }, {}, ['type']],
    ['absent key files and an empty list', {}, { keyFiles: [] }, []],
    ['key files of another name', { keyFiles: [{ name: 'a', data: 'AA==' }] }, { keyFiles: [{ name: 'b', data: 'AA==' }] }, ['keyFiles']],
    ['key files of other bytes', { keyFiles: [{ name: 'a', data: 'AA==' }] }, { keyFiles: [{ name: 'a', data: 'AQ==' }] }, ['keyFiles']],
    ['an absent and an empty card code', {}, { cardCvv: '' }, []],
    ['a null and an empty environment text', { envText: null as never }, { envText: '' }, []],
    ['an absent and an empty e-mail', { email: undefined }, { email: '' }, ['email']],
    ['a null and an empty category', { cat: null }, { cat: '' }, ['cat']],
    [
      'security questions in another order',
      {
        securityQuestions: [
          { label: 'a', value: '1' },
          { label: 'b', value: '2' },
        ],
      },
      {
        securityQuestions: [
          { label: 'b', value: '2' },
          { label: 'a', value: '1' },
        ],
      },
      ['securityQuestions'],
    ],
    ['one more custom field', {}, { customFields: [{ label: 'a', value: '' }] }, ['customFields']],
    ['a property no field names', { extra: 1 } as Partial<Entry>, { extra: 2 } as Partial<Entry>, []],
  ])('%s', (_, a, b, fields) => {
    const x = frozen(entry(a));
    const y = frozen(entry(b));
    expect(entryChangedFields(x, y)).toEqual(fields);
    expect(entriesEqual(x, y)).toBe(fields.length === 0);
    expect(entryChangedFields(y, x)).toEqual(fields);
  });

  it('stops at the first difference', () => {
    const reads: string[] = [];
    const watched = (e: Entry) =>
      new Proxy(e, {
        get(target, key, receiver) {
          reads.push(String(key));
          return Reflect.get(target, key, receiver);
        },
      });
    expect(entriesEqual(watched(entry({ user: 'a' })), watched(entry({ user: 'b' })))).toBe(false);
    expect(reads).toEqual(['name', 'name', 'user', 'user']);
  });

  it('names the differing note fields in order', () => {
    const a = frozen(note({ id: 'a' }));
    const b = frozen(note({ id: 'b', title: 'x', text: 'x', cat: 'c', created: 9, used: 9 }));
    expect(noteChangedFields(a, b)).toEqual(['title', 'text', 'cat', 'created', 'used']);
    expect(notesEqual(a, b)).toBe(false);
    expect(notesEqual(a, frozen(note({ id: 'other' })))).toBe(true);
    expect(noteChangedFields(a, frozen(note({ used: march5 + 1 })))).toEqual(['used']);
  });
});
