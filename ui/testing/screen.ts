// Helpers for mounting a screen in the DOM test environment and driving it.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { formSessions } from '../stores/formSessions.svelte';

let mounted: ReturnType<typeof mount> | null = null;

export function render<P extends Record<string, unknown>>(component: Component<P>, props?: P): HTMLElement {
  const target = document.body.appendChild(document.createElement('div'));
  mounted = mount(component as Component<Record<string, unknown>>, { target, props: props ?? {} });
  flushSync();
  return target;
}

export function cleanup(): void {
  if (mounted) unmount(mounted);
  mounted = null;
  // A form unmounted while its screen was current waits for the next component; no test has one.
  formSessions.clear();
  document.body.replaceChildren();
}

export function type(input: Element | null, value: string): void {
  const el = input as HTMLInputElement;
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

export function press(el: Element | null, key: string): void {
  el!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  flushSync();
}

export function click(el: Element | null): void {
  (el as HTMLElement).click();
  flushSync();
}

/** The button whose text (spaces collapsed) is exactly `text`. */
export function button(root: ParentNode, text: string): HTMLButtonElement {
  const found = [...root.querySelectorAll('button')].find((b) => b.textContent!.replace(/\s+/g, ' ').trim() === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}
