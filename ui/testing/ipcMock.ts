// The native bridge as page tests see it: every call goes to the fake the
// test puts in `ipcFake.current`. A test file takes it with
//   vi.mock('<path>/lib/platform/ipc', () => import('<path>/testing/ipcMock'));
//   import { ipcFake } from '<path>/testing/ipcMock';

import type { FakeInvoke } from './fake-invoke';

export const ipcFake: { current: FakeInvoke | null } = { current: null };

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return ipcFake.current ? (ipcFake.current.invoke(cmd, args) as Promise<T>) : Promise.reject('no fake native');
}

export function listen(event: string, handler: never): Promise<() => Promise<void>> {
  return ipcFake.current ? ipcFake.current.listen(event, handler) : Promise.resolve(async () => {});
}
