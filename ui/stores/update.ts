// The store's state uses runes, which live in the .svelte.ts module.
export * from './update.svelte';
