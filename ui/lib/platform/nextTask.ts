// A zero-delay later task: a message to ourselves, which unlike a nested
// zero timer is not held back by the browser's 4 ms clamp.

let channel: MessageChannel | null = null;
const tasks: (() => void)[] = [];

/** Runs `run` on a later task (a message to ourselves; a timer where there is no channel). */
export function nextTask(run: () => void): void {
  if (typeof MessageChannel !== 'function') {
    setTimeout(run, 0);
    return;
  }
  if (channel === null) {
    channel = new MessageChannel();
    channel.port1.onmessage = () => tasks.shift()?.();
  }
  tasks.push(run);
  channel.port2.postMessage(null);
}
