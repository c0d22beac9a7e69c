// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { startTags } from './startPreload';

const chunk = (fileName: string, over: Record<string, unknown> = {}) => ({
  type: 'chunk' as const,
  fileName,
  isEntry: false,
  imports: [] as string[],
  facadeModuleId: null as string | null,
  ...over,
});

describe('the start chunk named in the page', () => {
  const bundle = {
    'assets/index-1.js': chunk('assets/index-1.js', { isEntry: true, facadeModuleId: '/src/ui/main.ts', imports: ['assets/shared-1.js'] }),
    'assets/shared-1.js': chunk('assets/shared-1.js'),
    'assets/util-1.js': chunk('assets/util-1.js', { viteMetadata: { importedCss: new Set(['assets/util-1.css']) } }),
    'assets/start-1.js': chunk('assets/start-1.js', {
      facadeModuleId: '/src/ui/app/start.ts',
      imports: ['assets/index-1.js', 'assets/shared-1.js', 'assets/util-1.js'],
      viteMetadata: { importedCss: new Set(['assets/start-1.css']) },
    }),
    'assets/later-1.js': chunk('assets/later-1.js', { facadeModuleId: '/src/ui/app/later.ts' }),
    'assets/start-1.css': { type: 'asset' as const, fileName: 'assets/start-1.css' },
  };

  it('links its styles and preloads it with what it imports beyond the entry', () => {
    const tags = startTags(bundle, '/app/start.ts');
    expect(tags.map((t) => [t.attrs?.rel, t.attrs?.href])).toEqual([
      ['stylesheet', '/assets/util-1.css'],
      ['stylesheet', '/assets/start-1.css'],
      ['modulepreload', '/assets/util-1.js'],
      ['modulepreload', '/assets/start-1.js'],
    ]);
    // Fetched as the loader's own import asks for it, so the preload is the one used.
    expect(tags.every((t) => t.attrs?.crossorigin === '' && t.injectTo === 'head')).toBe(true);
  });

  it('adds nothing outside a build and refuses a build without the chunk', () => {
    expect(startTags(undefined, '/app/start.ts')).toEqual([]);
    expect(() => startTags(bundle, '/app/missing.ts')).toThrow('no chunk for /app/missing.ts in the build');
  });
});
