// A system clipboard for tests: holds one text, counts writes, and refuses
// them while `failWrites` is set.
import type { ClipboardAccess } from '../lib/platform/clipboard';

export class FakeClipboard implements ClipboardAccess {
  text = '';
  writes = 0;
  failWrites = false;

  async writeText(t: string): Promise<void> {
    this.writes++;
    if (this.failWrites) throw new Error('denied');
    this.text = t;
  }

  async readText(): Promise<string> {
    return this.text;
  }
}
