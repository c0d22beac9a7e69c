import { describe, expect, it } from 'vitest';
import { FormSessions } from './formSessions.svelte';

function manual() {
  const queue: (() => void)[] = [];
  return {
    sessions: new FormSessions({ later: (run) => queue.push(run) }),
    runLater: () => queue.splice(0).forEach((run) => run()),
  };
}

const make = (name: string) => () => ({ start: { name: '' }, values: { name } });

describe('form sessions', () => {
  it('hands the typed values to the component that replaces the form, in either order', () => {
    for (const order of ['close first', 'open first'] as const) {
      const { sessions, runLater } = manual();
      const first = sessions.open('entry:new', make(''));
      first.values.name = 'typed';
      let second;
      if (order === 'close first') {
        sessions.close('entry:new', true);
        second = sessions.open('entry:new', make('fresh'));
      } else {
        second = sessions.open('entry:new', make('fresh'));
        sessions.close('entry:new', true);
      }
      runLater();
      expect(second.values.name, order).toBe('typed');
      expect(second.start, order).toEqual({ name: '' });
      expect(sessions.has('entry:new'), order).toBe(true);
    }
  });

  it('drops a kept session nobody picked up, and drops at once when the form is left', () => {
    const { sessions, runLater } = manual();
    sessions.open('note:new', make('a')).values.name = 'typed';
    sessions.close('note:new', true);
    runLater();
    expect(sessions.has('note:new')).toBe(false);
    expect(sessions.open('note:new', make('fresh')).values.name).toBe('fresh');
    sessions.close('note:new', false);
    expect(sessions.has('note:new')).toBe(false);
  });

  it('keeps sessions of different forms apart', () => {
    const { sessions } = manual();
    sessions.open('entry:edit:a', make('A')).values.name = 'changed A';
    expect(sessions.open('entry:edit:b', make('B')).values.name).toBe('B');
  });

  it('a release deferred before a reopen and close does not drop the newer session early', () => {
    const { sessions, runLater } = manual();
    sessions.open('k', make('x'));
    sessions.close('k', true);
    sessions.open('k', make('y'));
    sessions.close('k', true);
    // Only the second release may drop it, and it runs after the first.
    const pending = sessions.has('k');
    runLater();
    expect(pending).toBe(true);
    expect(sessions.has('k')).toBe(false);
  });
});
