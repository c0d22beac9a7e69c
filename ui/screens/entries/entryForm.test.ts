import { describe, expect, it } from 'vitest';
import {
  buildEntryRecord,
  formDiffers,
  formFromEntry,
  maskCardNumberInput,
  maskCvvInput,
  maskExpiryInput,
  maskPinInput,
  type EntryForm,
} from './entryForm';
import type { Entry } from '../../lib/model/records';

const login: Entry = {
  id: 'e1',
  name: 'Mail',
  user: 'ann',
  url: 'mail.example.com',
  color: 'fc-teal',
  strength: 'good',
  used: 1,
  fav: true,
  cat: 'c1',
  password: 'pw',
  email: 'ann@example.com',
  phone: '',
  notes: 'n',
  securityQuestions: [{ label: 'q', value: 'a' }],
  customFields: [{ label: 'pin', value: '12' }],
};

const card: Entry = {
  ...login,
  id: 'e2',
  type: 'card',
  user: '',
  url: '',
  password: '',
  email: '',
  securityQuestions: [],
  customFields: [],
  cardHolder: 'Ann',
  cardNumber: '4111111111111111',
  cardExpiry: '12/34',
  cardCvv: '123',
  cardPin: '0000',
  cardBrand: 'visa',
  color: 'fc-coral',
  fav: false,
};

const newForm = (changes: Partial<EntryForm> = {}): EntryForm => ({ ...formFromEntry(null), ...changes });

describe('input masks', () => {
  it.each([
    // mask, typed, kept
    [maskCardNumberInput, '4111 1111 1111 1111', '4111111111111111'],
    [maskCardNumberInput, '4111-1111 1111 1111 2222 33', '41111111111111112222' + '33'],
    [maskExpiryInput, '1', '1'],
    [maskExpiryInput, '12', '12'],
    [maskExpiryInput, '123', '12/3'],
    [maskExpiryInput, '123456', '12/34'],
    [maskExpiryInput, '12/34', '12/34'],
    [maskExpiryInput, '1a/2', '12'],
    [maskCvvInput, '12345', '1234'],
    [maskCvvInput, '1 2x', '12'],
    [maskPinInput, '1234567890', '12345678'],
  ])('%o keeps %j as %j', (mask, typed, kept) => {
    expect(mask(typed)).toBe(kept);
  });
});

describe('formFromEntry', () => {
  it('starts a new entry empty, as a login', () => {
    expect(formFromEntry(null)).toMatchObject({ kind: 'password', name: '', cat: null, securityQuestions: [], keyFiles: [] });
  });

  it('copies the rows, so the form never writes into the stored entry', () => {
    const form = formFromEntry(login);
    form.securityQuestions[0].value = 'changed';
    expect(login.securityQuestions[0].value).toBe('a');
    expect(form).toMatchObject({ kind: 'password', name: 'Mail', cat: 'c1', customFields: [{ label: 'pin', value: '12' }] });
  });

  it('keeps only the digits of a stored card number', () => {
    expect(formFromEntry({ ...card, cardNumber: '4111 1111 1111 1111' })).toMatchObject({ kind: 'card', cardNumber: '4111111111111111' });
  });
});

describe('formDiffers', () => {
  const start = formFromEntry(login);
  it.each([
    ['nothing', {}, false],
    ['the kind alone', { kind: 'card' }, false],
    ['the name', { name: 'Mail2' }, true],
    ['the category', { cat: null }, true],
    ['the card digits', { cardNumber: '4' }, true],
    ['the environment text', { envText: 'A=1' }, true],
    ['an added blank question', { securityQuestions: [...start.securityQuestions, { label: '', value: '' }] }, true],
    ['an added key file', { keyFiles: [{ name: 'k', data: '' }] }, true],
  ] as const)('%s → %s', (_what, changes, differs) => {
    expect(formDiffers(start, { ...formFromEntry(login), ...(changes as Partial<EntryForm>) })).toBe(differs);
  });
});

describe('buildEntryRecord', () => {
  it('saves a new entry with only a name as a weak login with empty texts and lists', () => {
    expect(buildEntryRecord(newForm({ name: ' abc ' }), null, 0)).toEqual({
      name: 'abc',
      notes: '',
      color: 'fc-rose',
      fav: false,
      cat: null,
      url: '',
      user: '',
      password: '',
      email: '',
      phone: '',
      securityQuestions: [],
      customFields: [],
      strength: 'weak',
    });
  });

  it.each([
    // name as typed → colour of a new entry
    ['abc', 'fc-rose'],
    ['abcd', 'fc-grass'],
    ['Mail', 'fc-violet'],
    [' Bank  ', 'fc-amber'],
  ])('colours a new entry named %j %s', (name, color) => {
    expect(buildEntryRecord(newForm({ name }), null, 4).color).toBe(color);
  });

  it('trims the texts of a login, keeps the password as typed and drops blank rows', () => {
    const form = newForm({
      name: 'x',
      url: ' a.io ',
      user: ' u ',
      password: ' p ',
      email: ' e ',
      phone: ' 1 ',
      notes: ' n ',
      securityQuestions: [
        { label: ' ', value: '  ' },
        { label: 'q ', value: '' },
      ],
      customFields: [
        { label: 'only label', value: '' },
        { label: '  ', value: '\t' },
        { label: '', value: ' v ' },
      ],
    });
    expect(buildEntryRecord(form, null, 3)).toMatchObject({
      url: 'a.io',
      user: 'u',
      password: ' p ',
      email: 'e',
      phone: '1',
      notes: 'n',
      strength: 'mid',
      securityQuestions: [{ label: 'q ', value: '' }],
      customFields: [
        { label: 'only label', value: '' },
        { label: '', value: ' v ' },
      ],
    });
    expect(buildEntryRecord(form, null, 3)).not.toHaveProperty('type');
  });

  it('saves a card with empty login fields and no questions, whatever was typed before the switch', () => {
    const form = newForm({
      kind: 'card',
      name: 'Visa',
      user: 'typed',
      password: 'typed',
      securityQuestions: [{ label: 'q', value: 'a' }],
      cardHolder: ' Ann Lee ',
      cardNumber: '4111111111111111',
      cardExpiry: '12/34',
      cardCvv: '1234',
      cardPin: '12',
    });
    expect(buildEntryRecord(form, null, 1)).toMatchObject({
      type: 'card',
      user: '',
      password: '',
      securityQuestions: [],
      strength: 'good',
      cardHolder: 'Ann Lee',
      cardNumber: '4111111111111111',
      cardBrand: 'visa',
      cardCvv: '1234',
      cardPin: '12',
    });
  });

  it('keeps the colour and favourite mark of an edited card', () => {
    expect(buildEntryRecord(formFromEntry(card), card, 0)).toMatchObject({ color: 'fc-coral', fav: false, type: 'card' });
    expect(buildEntryRecord(formFromEntry(login), { color: 'fc-teal', fav: true }, 0)).toMatchObject({ color: 'fc-teal', fav: true });
  });

  it('saves an environment set as typed, with its files, and leaves an empty file list out', () => {
    const form = newForm({ kind: 'env', name: 'api', envText: ' A=1\n', customFields: [{ label: 'l', value: 'v' }] });
    const bare = buildEntryRecord(form, null, 0);
    expect(bare).toMatchObject({ type: 'env', envText: ' A=1\n', customFields: [], strength: 'good' });
    expect(bare).not.toHaveProperty('keyFiles');
    const files = [{ name: 'id_rsa', data: 'AAAA' }];
    expect(buildEntryRecord({ ...form, keyFiles: files }, null, 0).keyFiles).toEqual(files);
  });
});
