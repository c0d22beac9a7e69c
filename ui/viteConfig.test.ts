// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { checkedSiteUrl } from './vite.config';

describe('the site address build setting', () => {
  it.each(['https://kelvosecuritymanager.com', 'http://localhost:8080/x'])('takes %s', (value) => {
    expect(checkedSiteUrl(value)).toBe(value);
  });

  it.each(['', 'kelvo', '://nope', 'ftp://example.org', 'javascript:alert(1)'])('refuses %j by name', (value) => {
    expect(() => checkedSiteUrl(value)).toThrow(`KELVO_SITE_URL must be a web address: ${value}`);
  });
});
