import { afterEach, describe, expect, it, vi } from 'vitest';
import { modalAction } from './modalAction';

function makeDialog(): HTMLDialogElement {
  const dialog = document.createElement('dialog');
  dialog.appendChild(document.createElement('div')).className = 'card';
  document.body.appendChild(dialog);
  return dialog;
}

function pressEscape(dialog: HTMLDialogElement): boolean {
  // The browser's cancel request; its default action closes the dialog.
  const cancel = new Event('cancel', { cancelable: true });
  const allowed = dialog.dispatchEvent(cancel);
  if (allowed) dialog.close();
  return allowed;
}

afterEach(() => document.body.replaceChildren());

describe('modalAction', () => {
  it('opens a closed dialog as modal, and closes it when detached', () => {
    const dialog = makeDialog();
    const showModal = vi.spyOn(dialog, 'showModal');
    const action = modalAction(dialog, {});
    expect(showModal).toHaveBeenCalledOnce();
    expect(dialog.open).toBe(true);
    action.destroy?.();
    expect(dialog.open).toBe(false);
  });

  it('leaves an already open dialog alone and ignores a failure to open', () => {
    const open = makeDialog();
    open.show();
    const showModal = vi.spyOn(open, 'showModal');
    modalAction(open, {});
    expect(showModal).not.toHaveBeenCalled();

    const failing = makeDialog();
    vi.spyOn(failing, 'showModal').mockImplementation(() => {
      throw new DOMException('not allowed', 'InvalidStateError');
    });
    expect(() => modalAction(failing, {})).not.toThrow();
  });

  it('turns Escape into onClose and never closes by itself', () => {
    const dialog = makeDialog();
    const onClose = vi.fn();
    modalAction(dialog, { onClose });
    expect(pressEscape(dialog)).toBe(false);
    expect(onClose).toHaveBeenCalledOnce();
    expect(dialog.open).toBe(true);
  });

  it('calls onClose for a click on the dialog itself, not inside the card', () => {
    const dialog = makeDialog();
    const onClose = vi.fn();
    modalAction(dialog, { onClose });
    dialog.querySelector<HTMLElement>('.card')!.click();
    expect(onClose).not.toHaveBeenCalled();
    dialog.click();
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('without onClose, neither Escape nor the backdrop has any effect', () => {
    const dialog = makeDialog();
    modalAction(dialog);
    expect(pressEscape(dialog)).toBe(false);
    dialog.click();
    expect(dialog.open).toBe(true);
  });

  it('uses the newest parameters, and stops listening once detached', () => {
    const dialog = makeDialog();
    const first = vi.fn();
    const second = vi.fn();
    const action = modalAction(dialog, { onClose: first });
    action.update?.({ onClose: second });
    dialog.click();
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);

    action.destroy?.();
    dialog.show();
    dialog.click();
    expect(pressEscape(dialog)).toBe(true);
    expect(second).toHaveBeenCalledOnce();
  });
});
