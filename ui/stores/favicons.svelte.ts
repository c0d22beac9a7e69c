// Site icons by host name, held in memory while the vault is unlocked and
// mirrored to the native icon cache file. Reads never wait for the file.

import { invoke } from '../lib/platform/ipc';
import { hostnameOf } from '../lib/model/records';

export type FaviconActivity = { runs: number; runsSettled: number; requests: number; requestsSettled: number };

export class FaviconStore {
  #map = $state<Record<string, string>>({});
  #loaded = false;
  #pending: Promise<void> | null = null;
  // Bumped by reset and destroy: a fetch run started before must not send
  // another request or store what it brings back after the vault moved on.
  #generation = 0;
  // Fetch runs and icon requests begun and settled. Tests read them: a run
  // that began and settled with no request begun fetched nothing.
  #activity = { runs: 0, runsSettled: 0, requests: 0, requestsSettled: 0 };

  get activity(): Readonly<FaviconActivity> {
    return { ...this.#activity };
  }

  get map(): Readonly<Record<string, string>> {
    return this.#map;
  }

  load(): Promise<void> {
    if (this.#loaded) return Promise.resolve();
    if (this.#pending) return this.#pending;
    const pending: Promise<void> = this.#loadFor(this.#generation).finally(() => {
      if (this.#pending === pending) this.#pending = null;
    });
    this.#pending = pending;
    return pending;
  }

  // A load overtaken by reset or destroy belongs to the vault that went away.
  async #loadFor(generation: number): Promise<void> {
    try {
      const answer = await invoke<Record<string, string> | null>('favicon_cache_load');
      if (generation !== this.#generation) return;
      for (const [host, url] of Object.entries(answer ?? {})) {
        if (typeof url === 'string') this.#map[host] = url;
      }
      this.#loaded = true;
    } catch (e) {
      // Left unloaded, so the next call tries again.
      console.warn('favicon_cache_load failed', e);
    }
  }

  get(host: string): string | null {
    return Object.hasOwn(this.#map, host) ? this.#map[host] : null;
  }

  getForUrl(url: string): string | null {
    const host = hostnameOf(url);
    return host === null ? null : this.get(host);
  }

  set(host: string, dataUrl: string): void {
    const domain = host.trim();
    if (domain === '' || this.get(domain) === dataUrl) return;
    this.#map[domain] = dataUrl;
    invoke('favicon_cache_set', { domain, dataUrl }).catch((e: unknown) => console.warn('favicon_cache_set failed', e));
  }

  retain(hosts: Iterable<string>): void {
    const keep = new Set<string>();
    for (const h of hosts) if (h) keep.add(h);
    for (const host of Object.keys(this.#map)) if (!keep.has(host)) delete this.#map[host];
    // Sent every time: the file may hold hosts the memory never loaded.
    invoke('favicon_cache_retain', { domains: [...keep] }).catch((e: unknown) => console.warn('favicon_cache_retain failed', e));
  }

  fetchMissing(urls: readonly string[]): Promise<void> {
    return this.#counted(() => this.#fetchFor(urls, this.#generation));
  }

  /**
   * Loads the cache, then fetches what it lacks, unless a reset or destroy
   * came meanwhile: the run belongs to the vault as it was when it began.
   */
  loadAndFetch(urls: readonly string[]): Promise<void> {
    const generation = this.#generation;
    return this.#counted(async () => {
      await this.load();
      if (generation !== this.#generation) return;
      await this.#fetchFor(urls, generation);
    });
  }

  async #counted(run: () => Promise<void>): Promise<void> {
    this.#activity.runs += 1;
    try {
      await run();
    } finally {
      this.#activity.runsSettled += 1;
    }
  }

  async #fetchFor(urls: readonly string[], generation: number): Promise<void> {
    const hosts: string[] = [];
    for (const url of urls) {
      const host = hostnameOf(url);
      if (host !== null && !hosts.includes(host) && this.get(host) === null) hosts.push(host);
    }
    // One host at a time: icons are a nicety, not worth a burst of requests.
    for (const domain of hosts) {
      if (generation !== this.#generation) return;
      this.#activity.requests += 1;
      try {
        const answer = await invoke<string | null>('fetch_favicon', { domain });
        if (answer && generation === this.#generation) this.set(domain, answer);
      } catch {
        // Nothing remembers a failure; the next fetch asks again.
      } finally {
        this.#activity.requestsSettled += 1;
      }
    }
  }

  reset(): void {
    this.#generation += 1;
    for (const host of Object.keys(this.#map)) delete this.#map[host];
    this.#loaded = false;
    this.#pending = null;
  }

  async destroy(): Promise<void> {
    this.reset();
    try {
      await invoke('favicon_cache_clear');
    } catch (e) {
      console.warn('favicon_cache_clear failed', e);
    }
  }
}

export const faviconStore = new FaviconStore();
