import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import SaveFailureNotice from './SaveFailureNotice.svelte';

let mounted: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.replaceChildren();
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
});
