import { availableParallelism } from 'node:os';
import { relative, resolve } from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';
import { startPreload } from './startPreload';

// The config directory is the project root even when vite runs from elsewhere.
const root = fileURLToPath(new URL('.', import.meta.url));

// The product web site: a build setting (CMake passes it in). Tests see a
// fixed address so they never depend on the build that runs them.
function siteUrl(): string {
  return checkedSiteUrl(
    process.env.VITEST ? 'https://site.example.test' : (process.env.KELVO_SITE_URL ?? 'https://kelvosecuritymanager.com'),
  );
}

export function checkedSiteUrl(value: string): string {
  // An empty or malformed setting must name itself, not fail as a bare "Invalid URL".
  const ok = URL.canParse(value) && ['https:', 'http:'].includes(new URL(value).protocol);
  if (!ok) throw new Error(`KELVO_SITE_URL must be a web address: ${value}`);
  return value;
}

// Vitest keeps a core for its own process by default, which leaves one
// worker on two cores; that process is mostly idle once the files are
// transformed, so two cores get two workers (measured with forks: about a
// third less time). Larger machines keep the default.
// KELVO_PAGE_TEST_WORKERS: `make test` sets it when a native build runs
// beside the page tests, so the two do not oversubscribe the machine.
const testWorkers = Number(process.env.KELVO_PAGE_TEST_WORKERS) || Math.max(2, availableParallelism() - 1);

// With a single worker Vitest hands a VM pool every file at once, and they
// all run in one context: stores and globals leak from file to file. One
// worker therefore runs in forks, one process per file.
export function pagePool(workers: number): 'vmThreads' | 'forks' {
  return workers > 1 ? 'vmThreads' : 'forks';
}

const testExclude = ['node_modules/**', 'dist/**'];
const svelteReloadingTests = [
  'app/driverHooks.test.ts',
  'lib/model/merge/mergeWizard.test.ts',
  'lib/platform/platform.test.ts',
  'stores/theme.test.ts',
];

export default defineConfig({
  root,
  // Absolute /assets/ paths: the native shell serves the page on its own scheme.
  base: '/',
  plugins: [
    svelte({
      // Component styles go to the one emitted stylesheet; the CSP forbids <style> injection.
      emitCss: true,
      compilerOptions: {
        // Scope classes from the path inside the project, so the hashed file names
        // do not depend on the directory the build was started from.
        cssHash: ({ hash, filename }) => `svelte-${hash(relative(root, resolve(filename)).replaceAll('\\', '/'))}`,
      },
    }),
    startPreload('/app/start.ts'),
  ],
  define: { __KELVO_SITE_URL__: JSON.stringify(siteUrl()) },
  // Under vitest, resolve Svelte's browser build so components can mount in the DOM test environment.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  build: {
    outDir: 'dist',
    target: 'es2022',
    // The web view is a current WebKit: no fallback variables for light/dark colour schemes.
    cssTarget: 'safari18',
    // No preload links and no inline polyfill: no inline code is allowed, and
    // the lazy chunks (the strength estimator and its word lists, most of the
    // script) must stay off the start-up path.
    modulePreload: false,
  },
  test: {
    maxWorkers: testWorkers,
    environment: 'happy-dom',
    setupFiles: ['testing/allTables.ts'],
    // VM workers keep the contexts of finished files until the heap is full:
    // left alone one reached 1.5 GB. Past 1 GB the worker is replaced. Read
    // from the root config only, and only by the VM pools.
    vmMemoryLimit: '1GB',
    // A VM pool gives each file a fresh context instead of a fresh process:
    // well under half the CPU of forks, mostly the environment set-up saved.
    // Files that re-import svelte after vi.resetModules stay in forks: svelte's
    // development build guards its runes with accessors on globalThis, and on
    // a second evaluation its `rune in globalThis` check runs the first one's
    // accessor, which throws, because Node 20's vm global answers `in` by
    // reading the property.
    projects: [
      {
        extends: true,
        test: {
          name: 'vm',
          pool: pagePool(testWorkers),
          include: ['**/*.test.ts'],
          exclude: [...testExclude, ...svelteReloadingTests],
        },
      },
      {
        extends: true,
        test: { name: 'forks', pool: 'forks', include: svelteReloadingTests, exclude: testExclude },
      },
    ],
  },
});
