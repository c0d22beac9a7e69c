import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyLayoutMode, darkScreenWatcher, sizeViewport, watchDarkScreens } from './pageWatchers';

afterEach(() => {
  document.body.replaceChildren();
  document.body.className = '';
  document.documentElement.className = '';
  document.documentElement.removeAttribute('style');
  delete window.KelvoNavBarBridge;
});

function fakeWindow(inner: number, visual: number | null, screenHeight: number): Window {
  return {
    document,
    innerHeight: inner,
    visualViewport: visual === null ? null : { height: visual },
    screen: { height: screenHeight },
  } as unknown as Window;
}

describe('sizeViewport', () => {
  it.each([
    // inner, visual viewport, screen → --app-height, --safe-bottom
    [800, 800, 1080, '800px', '0px'],
    [800, 500, 1080, '500px', '0px'], // keyboard open
    [800, 740, 1080, '800px', '0px'], // 60 px is no keyboard
    [800, null, 1080, '800px', '0px'],
    [1080, 1080, 1080, '1080px', ''], // full screen: the safe-area default applies
    [0, null, 1080, '0px', ''],
  ])('inner %i, visual %s, screen %i', (inner, visual, screenHeight, height, safe) => {
    sizeViewport(fakeWindow(inner, visual, screenHeight));
    const style = document.documentElement.style;
    expect(style.getPropertyValue('--app-height')).toBe(height);
    expect(style.getPropertyValue('--safe-bottom')).toBe(safe);
  });
});

describe('applyLayoutMode', () => {
  it.each([
    // usesShell, isDesktop → body classes
    [false, false, ''],
    [true, true, 'desktop-mode'],
    [true, false, 'desktop-mode shell-compact'],
  ])('shell %s, desktop %s → "%s"', (usesShell, isDesktop, classes) => {
    document.body.className = 'desktop-mode shell-compact other';
    applyLayoutMode(document.body, { usesShell, isDesktop });
    expect([...document.body.classList].sort()).toEqual(['other', ...classes.split(' ').filter(Boolean)].sort());
  });
});

describe('darkScreenWatcher', () => {
  it.each([
    ['screen login', true],
    ['screen onboarding', true],
    ['screen splash', true],
    ['screen unlocked-view', false],
    ['login', false],
  ])('an element "%s" → dark %s', (cls, dark) => {
    const setDark = vi.fn();
    window.KelvoNavBarBridge = { setDark };
    document.body.innerHTML = `<div class="${cls}"></div>`;
    darkScreenWatcher();
    expect(document.documentElement.classList.contains('dark-bg')).toBe(dark);
    expect(setDark).toHaveBeenCalledWith(dark);
  });

  it('follows screens added and removed below the app element', async () => {
    const app = document.body.appendChild(document.createElement('div'));
    watchDarkScreens(app);
    expect(document.documentElement.classList.contains('dark-bg')).toBe(false);
    const screen = app.appendChild(document.createElement('div'));
    screen.className = 'screen login';
    await new Promise((r) => setTimeout(r, 0));
    expect(document.documentElement.classList.contains('dark-bg')).toBe(true);
    screen.className = 'screen unlocked-view';
    await new Promise((r) => setTimeout(r, 0));
    expect(document.documentElement.classList.contains('dark-bg')).toBe(false);
  });
});
