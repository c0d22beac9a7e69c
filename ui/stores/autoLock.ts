// The watcher uses a root effect, which lives in the .svelte.ts module.
export * from './autoLock.svelte';
