import { relative, resolve } from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

// The config directory is the project root even when vite runs from elsewhere.
const root = fileURLToPath(new URL('.', import.meta.url));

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
  ],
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
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**'],
  },
});
