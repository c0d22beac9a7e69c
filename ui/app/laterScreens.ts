// Every screen behind the start screens, in one chunk of its own: the first
// frame needs only the splash, the first-run and the login screens, so the
// rest loads once that frame is drawn (screenChunk.svelte.ts).

export { default as DesktopShell } from '../desktop/DesktopShell.svelte';
export { default as AccessibilityScreen } from '../screens/accessibility/AccessibilityScreen.svelte';
export { default as CategoriesScreen } from '../screens/categories/CategoriesScreen.svelte';
export { default as EntryDetailScreen } from '../screens/entries/EntryDetailScreen.svelte';
export { default as EntryEditorScreen } from '../screens/entries/EntryEditorScreen.svelte';
export { default as EntryListScreen } from '../screens/entries/EntryListScreen.svelte';
export { default as ExportScreen } from '../screens/export/ExportScreen.svelte';
export { default as GeneratorScreen } from '../screens/generator/GeneratorScreen.svelte';
export { default as HelpScreen } from '../screens/help/HelpScreen.svelte';
export { default as HomeScreen } from '../screens/home/HomeScreen.svelte';
export { default as MasterPasswordScreen } from '../screens/start/MasterPasswordScreen.svelte';
export { default as MergeWizard } from '../screens/sync/MergeWizard.svelte';
export { default as NoteDetailScreen } from '../screens/notes/NoteDetailScreen.svelte';
export { default as NoteEditorScreen } from '../screens/notes/NoteEditorScreen.svelte';
export { default as NotesListScreen } from '../screens/notes/NotesListScreen.svelte';
export { default as PrivacyScreen } from '../screens/privacy/PrivacyScreen.svelte';
export { default as SecurityAuditScreen } from '../screens/security/SecurityAuditScreen.svelte';
export { default as SettingsScreen } from '../screens/settings/SettingsScreen.svelte';
export { default as SyncScreen } from '../screens/sync/SyncScreen.svelte';
