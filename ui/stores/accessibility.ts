// The store uses runes, which live in the .svelte.ts module.
export * from './accessibility.svelte';
