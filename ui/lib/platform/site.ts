// The product web site, fixed when the page is built.

declare const __KELVO_SITE_URL__: string;

export const siteUrl: string = __KELVO_SITE_URL__;

/** The host name shown for an address: "kelvosecuritymanager.com". */
export function siteDomain(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}
