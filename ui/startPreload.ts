import type { HtmlTagDescriptor, Plugin } from 'vite';

// What the build's bundle tells of one script chunk (Rollup's output chunk).
interface ChunkFacts {
  type: 'chunk';
  fileName: string;
  facadeModuleId?: string | null;
  isEntry: boolean;
  imports: string[];
  viteMetadata?: { importedCss: Set<string> };
}
type Bundle = Record<string, ChunkFacts | { type: 'asset'; fileName: string }>;

// The entry script imports the start of the page (`module`) only once it has
// run itself, and the loader then fetches that chunk's styles and waits for
// them before the chunk itself: three round trips one after the other. The
// page names them all up front instead, so they arrive beside the entry.
export function startPreload(module: string): Plugin {
  return {
    name: 'kelvo-start-preload',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: (_html, ctx) => startTags(ctx.bundle as Bundle | undefined, module),
    },
  };
}

export function startTags(bundle: Bundle | undefined, module: string): HtmlTagDescriptor[] {
  if (!bundle) return [];
  const chunks = Object.values(bundle).filter((c): c is ChunkFacts => c.type === 'chunk');
  const start = chunks.find((c) => c.facadeModuleId?.replaceAll('\\', '/').endsWith(module));
  if (!start) throw new Error(`no chunk for ${module} in the build`);
  // The entry and what it imports are in the page already.
  const loaded = new Set(chunks.filter((c) => c.isEntry).flatMap((c) => [c.fileName, ...c.imports]));
  const scripts: string[] = [];
  const styles: string[] = [];
  const visit = (c: ChunkFacts): void => {
    if (loaded.has(c.fileName) && c !== start) return;
    loaded.add(c.fileName);
    for (const name of c.imports) {
      const dep = bundle[name];
      if (dep?.type === 'chunk') visit(dep);
    }
    scripts.push(c.fileName);
    styles.push(...(c.viteMetadata?.importedCss ?? []));
  };
  visit(start);
  const link = (rel: string, href: string): HtmlTagDescriptor => ({
    tag: 'link',
    attrs: { rel, crossorigin: '', href: `/${href}` },
    injectTo: 'head',
  });
  // Linked, a chunk's stylesheet is one the loader finds in place and does not wait for again.
  return [...styles.map((href) => link('stylesheet', href)), ...scripts.map((href) => link('modulepreload', href))];
}
