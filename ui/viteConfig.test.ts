// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { checkedSiteUrl, pagePool } from './vite.config';

describe('the site address build setting', () => {
  it.each(['https://kelvosecuritymanager.com', 'http://localhost:8080/x'])('takes %s', (value) => {
    expect(checkedSiteUrl(value)).toBe(value);
  });

  it.each(['', 'kelvo', '://nope', 'ftp://example.org', 'javascript:alert(1)'])('refuses %j by name', (value) => {
    expect(() => checkedSiteUrl(value)).toThrow(`KELVO_SITE_URL must be a web address: ${value}`);
  });
});

describe('the pool of the page tests', () => {
  it.each([
    [1, 'forks'],
    [2, 'vmThreads'],
    [15, 'vmThreads'],
  ] as const)('%i workers run in %s', (workers, pool) => {
    expect(pagePool(workers)).toBe(pool);
  });
});
