import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';

import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { button, cleanup, click, press, render, type } from '../../testing/screen';
import { unlockWith } from '../../testing/unlock';
import { vaultStore } from '../../stores/vault.svelte';
import { newVaultPayload } from '../../lib/model/vault';
import CategoryPicker from './CategoryPicker.svelte';

let native: Fake;

beforeEach(async () => {
  native = new Fake();
  fake.current = native;
  const payload = newVaultPayload();
  payload.settings.categories = [
    { id: 'c1', label: 'Bank', color: 'cat-red' },
    { id: 'c2', label: 'Work', color: 'cat-blue' },
  ];
  await unlockWith(native, payload);
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
});

function setup(value: string | null) {
  const onChange = vi.fn();
  const root = render(CategoryPicker, { value, onChange });
  const trigger = root.querySelector<HTMLButtonElement>('button.picker-trigger')!;
  const dialog = () => document.querySelector('dialog');
  const highlighted = () => [...document.querySelectorAll('[role="option"].on')].map((o) => o.textContent!.trim());
  return { root, trigger, onChange, dialog, highlighted };
}

describe('CategoryPicker', () => {
  it.each([
    // value → trigger text, highlighted options
    ['c2', 'Work', ['Work']],
    [null, 'None', ['None']],
    ['gone', 'None', []],
  ])('with %j shows %j and highlights %j', (value, shown, highlighted) => {
    const f = setup(value);
    expect(f.trigger.textContent!.trim()).toBe(shown);
    // The name holds the text shown.
    expect(f.trigger.getAttribute('aria-label')).toBe(`${shown}, Choose a category`);
    click(f.trigger);
    expect(f.highlighted()).toEqual(highlighted);
  });

  it('lists None and the categories in their order; choosing one answers its id and closes', () => {
    const f = setup(null);
    click(f.trigger);
    expect([...document.querySelectorAll('[role="option"]')].map((o) => o.textContent!.trim())).toEqual(['None', 'Bank', 'Work']);
    click(button(document.body, 'Bank'));
    expect(f.onChange.mock.calls).toEqual([['c1']]);
    expect(f.dialog()).toBeNull();
    click(f.trigger);
    click(button(f.dialog()!, 'None'));
    expect(f.onChange.mock.calls.at(-1)).toEqual([null]);
  });

  it('Escape and Cancel close without a choice', () => {
    const f = setup('c1');
    click(f.trigger);
    f.dialog()!.dispatchEvent(new Event('cancel', { cancelable: true }));
    flushSync();
    expect(f.dialog()).toBeNull();
    click(f.trigger);
    click(button(document.body, 'Cancel'));
    expect(f.dialog()).toBeNull();
    expect(f.onChange).not.toHaveBeenCalled();
  });

  it('creates a category from the trimmed label and selects it at once; Enter on a blank label does nothing', () => {
    const f = setup(null);
    click(f.trigger);
    click(button(document.body, 'Create new category'));
    const input = document.querySelector<HTMLInputElement>('dialog input')!;
    const create = button(document.body, 'Create');
    expect(create.disabled).toBe(true);
    type(input, '   ');
    press(input, 'Enter');
    expect(vaultStore.settings.categories).toHaveLength(2);
    expect(f.onChange).not.toHaveBeenCalled();

    type(input, '  Travel ');
    click(document.querySelector('button[aria-label="cat-teal"]'));
    press(input, 'Enter');
    const made = vaultStore.settings.categories.at(-1)!;
    expect(made).toMatchObject({ label: 'Travel', color: 'cat-teal' });
    expect(f.onChange.mock.calls).toEqual([[made.id]]);
    expect(f.dialog()).toBeNull();
  });

  it('Back keeps the draft until create mode is entered again; closing leaves create mode', () => {
    const f = setup(null);
    click(f.trigger);
    click(button(document.body, 'Create new category'));
    type(document.querySelector('dialog input'), 'Draft');
    click(button(document.body, 'Back'));
    expect(document.querySelector('dialog h2')!.textContent).toBe('Choose a category');
    click(button(document.body, 'Create new category'));
    expect(document.querySelector<HTMLInputElement>('dialog input')!.value).toBe('');
    f.dialog()!.dispatchEvent(new Event('cancel', { cancelable: true }));
    flushSync();
    click(f.trigger);
    expect(document.querySelector('dialog h2')!.textContent).toBe('Choose a category');
  });
});
