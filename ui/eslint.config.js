// Lint for the page. The import rules hold the layers apart (see README.md):
// a finding is an error, and `npm run lint` allows no warnings either.

import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import svelteParser from 'svelte-eslint-parser';
import tseslint from 'typescript-eslint';

const ui = fileURLToPath(new URL('.', import.meta.url));

// The path rule takes globs only; @(name) matches exactly that name.
const exactly = (path) => path.replace(/([^/*]+)$/, '@($1)');

// Pieces of one feature that other features or the desktop frame draw too.
// Anything else under screens/<feature>/ is that feature's own.
const sharedScreenParts = [
  'screens/chrome/**',
  'screens/entries/CategoryPicker.svelte',
  'screens/entries/CategoryPills.svelte',
  'screens/entries/CategorySwatches.svelte',
  'screens/entries/EntryAvatar.svelte',
  'screens/entries/EntryDetail.svelte',
  'screens/entries/EntryEditorScreen.svelte',
  'screens/entries/EntryStatusChips.svelte',
  'screens/entries/EnvLines.svelte',
  'screens/entries/KeyFileList.svelte',
  'screens/entries/PhoneListRow.svelte',
  'screens/entries/avatarProps.ts',
  'screens/entries/entryDetail.ts',
  'screens/entries/phoneListWindow.svelte.ts',
  'screens/generator/GeneratorContent.svelte',
  'screens/generator/generatorCopy.ts',
  'screens/generator/generatorModel.svelte.ts',
  'screens/notes/NoteDetail.svelte',
  'screens/notes/NoteForm.svelte',
  'screens/notes/NoteTile.svelte',
  'screens/security/AuditEntries.svelte',
  'screens/settings/LanguagePicker.svelte',
  'screens/settings/SettingsSections.svelte',
  'screens/sync/NotesSyncBanner.svelte',
  'screens/sync/RemoteDriftDialog.svelte',
  'screens/sync/SyncBanners.svelte',
  'screens/sync/UpdateBanner.svelte',
  'screens/sync/syncLabels.ts',
].map(exactly);
// The frame's rules for which form is open, which the phone screens follow too.
const sharedDesktopParts = ['desktop/frame.ts'].map(exactly);

// The root files and app/ compose everything; nothing below may import them.
const composition = ['app/**', '*.ts', '*.svelte'];
const features = readdirSync(new URL('./screens', import.meta.url), { withFileTypes: true })
  .filter((d) => d.isDirectory())
  .map((d) => d.name);

const layers = [
  {
    target: ['lib/**'],
    from: ['**'],
    except: ['lib/**', 'pdf/**', 'locales/**', 'wordlists/**', 'assets/**', 'node_modules/**'],
    message: 'lib/ imports only lib/ (and the pdf writer, the texts and packages).',
  },
  {
    target: ['pdf/**'],
    from: ['**'],
    except: ['pdf/**', 'lib/model/**', 'lib/i18n/**', 'locales/**', 'assets/**', 'node_modules/**'],
    message: 'pdf/ imports only the model, the texts and packages.',
  },
  {
    target: ['stores/**'],
    from: ['screens/**', 'desktop/**', 'pdf/**', ...composition, '**/*.svelte'],
    message: 'A store never imports a screen, the desktop frame or a component.',
  },
  ...features.map((feature) => ({
    target: [`screens/${feature}/**`],
    from: ['screens/**', 'desktop/**', ...composition],
    except: [...new Set([`screens/${feature}/**`, ...sharedScreenParts, ...sharedDesktopParts])],
    message: `screens/${feature}/ imports lib/, stores/, its own folder and the shared parts named in eslint.config.js.`,
  })),
  {
    target: ['desktop/**'],
    from: ['screens/**', ...composition],
    except: sharedScreenParts,
    message: 'desktop/ imports lib/, stores/, its own folder and the shared screen parts named in eslint.config.js.',
  },
];

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**', 'wordlists/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...svelte.configs.recommended,
  {
    languageOptions: {
      globals: { ...globals.browser, ...globals.node, __KELVO_SITE_URL__: 'readonly' },
    },
    plugins: { 'import-x': importX },
    settings: {
      'import-x/extensions': ['.ts', '.svelte', '.js'],
      'import-x/parsers-next': [
        { parser: tseslint.parser, extensions: ['.ts', '.js'] },
        // A component read as a dependency of a .ts file still has a TypeScript script.
        {
          parser: { parseForESLint: (code, options) => svelteParser.parseForESLint(code, { ...options, parser: tseslint.parser }) },
          extensions: ['.svelte'],
        },
      ],
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.svelte', '.js', '.json'] })],
    },
    rules: {
      // A package never imports the page's files back, so no cycle runs through one.
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
      // TypeScript checks names (svelte-check); this rule does not know DOM types.
      'no-undef': 'off',
      // Lists and sets in state are replaced, never changed in place, so plain ones are reactive enough.
      'svelte/prefer-svelte-reactivity': 'off',
      // {' '} keeps the space between an icon and its text where the markup breaks the line.
      'svelte/no-useless-mustaches': 'off',
      'import-x/no-self-import': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  {
    files: ['**/*.svelte', '**/*.svelte.ts'],
    languageOptions: {
      parser: svelteParser,
      parserOptions: { parser: tseslint.parser, extraFileExtensions: ['.svelte'] },
    },
  },
  {
    // Tests compose fixtures from every layer; the layers bind the code they test.
    files: ['**/*.ts', '**/*.svelte'],
    ignores: ['**/*.test.ts', 'testing/**'],
    rules: {
      'import-x/no-restricted-paths': ['error', { basePath: ui, zones: layers }],
    },
  },
);
