import { describe, expect, it } from 'vitest';
import { cardBrandOf, cardDigits, formatCardNumber, maskCardNumber } from './cards';

describe('cardDigits', () => {
  it.each([
    ['4111-1111 1111x1111', '4111111111111111'],
    ['no digits', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('%j → %j', (text, digits) => {
    expect(cardDigits(text)).toBe(digits);
  });
});

describe('cardBrandOf', () => {
  it.each([
    ['4111111111111111', 'visa'],
    ['3782822463', 'amex'],
    ['3411', 'amex'],
    ['2221000000', 'mastercard'],
    ['2720', 'mastercard'],
    ['2800', 'unknown'],
    ['5555555555554444', 'mastercard'],
    ['5100', 'mastercard'],
    ['5600', 'unknown'],
    ['6011000000000004', 'discover'],
    ['6500', 'discover'],
    ['6440', 'discover'],
    ['6490', 'discover'],
    ['6430', 'unknown'],
    ['6221', 'discover'],
    ['6212', 'unionpay'],
    ['62', 'unionpay'],
    ['3056930009020004', 'diners'],
    ['3000', 'diners'],
    ['3060', 'unknown'],
    ['3095', 'diners'],
    ['3600', 'diners'],
    ['3800', 'diners'],
    ['3900', 'diners'],
    ['3530111333300000', 'jcb'],
    ['3528', 'jcb'],
    ['3589', 'jcb'],
    ['3527', 'unknown'],
    ['3', 'unknown'],
    ['4 1 1 1', 'visa'],
    ['abc', 'unknown'],
    ['', 'unknown'],
  ])('%j → %s', (text, brand) => {
    expect(cardBrandOf(text)).toBe(brand);
  });
});

describe('formatCardNumber', () => {
  it.each([
    ['4111111111111111', undefined, '4111 1111 1111 1111'],
    ['378282246310005', undefined, '3782 822463 10005'],
    ['30569309025904', undefined, '3056 930902 5904'],
    ['411111111111111111122', undefined, '4111 1111 1111 1111 111 22'],
    ['4111-1111 1111.1111', undefined, '4111 1111 1111 1111'],
    ['4111x1111abc1111 1111', undefined, '4111 1111 1111 1111'],
    ['37828', undefined, '3782 8'],
    ['3782822463100051234', undefined, '3782 822463 10005 1234'],
    // An explicit brand wins over the detected one; an unknown id takes the default.
    ['4111111111111111', 'amex', '4111 111111 11111 1'],
    ['378282246310005', 'bogus', '3782 8224 6310 005'],
    ['', undefined, ''],
    ['no digits', 'visa', ''],
  ])('%j as %s → %j', (text, brand, formatted) => {
    expect(formatCardNumber(text, brand)).toBe(formatted);
  });
});

describe('maskCardNumber', () => {
  const b = '\u2022\u2022\u2022\u2022';
  it.each([
    ['4111111111111111', `${b} ${b} ${b} 1111`],
    ['12345', `${b} 2345`],
    ['12345678', `${b} 5678`],
    ['123456789', `${b} ${b} 6789`],
    ['1234', '1234'],
    ['123', '123'],
    ['4111-1111-1111-1234', `${b} ${b} ${b} 1234`],
    ['', ''],
    [null, ''],
  ])('%j → %j', (text, masked) => {
    expect(maskCardNumber(text)).toBe(masked);
  });
});
