import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import SaveFailureNotice from './SaveFailureNotice.svelte';

let mounted: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

function render(store: { saveFailureMessage: string | null; lastSaveError: string | null }) {
  const target = document.body.appendChild(document.createElement('div'));
  mounted = mount(SaveFailureNotice, { target, props: { store } });
  flushSync();
  return target;
}

describe('SaveFailureNotice', () => {
  it('shows nothing while saves succeed', () => {
    expect(render({ saveFailureMessage: null, lastSaveError: null }).textContent).toBe('');
  });

  it('announces the failure and its cause as an alert', () => {
    const alert = render({ saveFailureMessage: 'Not saved yet', lastSaveError: 'Disk full' }).querySelector('[role="alert"]');
    expect(alert?.textContent).toContain('Not saved yet');
    expect(alert?.textContent).toContain('Disk full');
  });

  it('moves the page down by its height while it shows, so it covers no control', () => {
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      return { height: this.classList.contains('save-notices') ? 59.5 : 0 } as DOMRect;
    });
    render({ saveFailureMessage: 'Not saved yet', lastSaveError: 'Disk full' });
    const top = () => document.documentElement.style.getPropertyValue('--safe-top');
    expect(top()).toBe('calc(env(safe-area-inset-top, 0px) + 76px)');
    unmount(mounted!);
    mounted = null;
    expect(top()).toBe('');
  });
});
