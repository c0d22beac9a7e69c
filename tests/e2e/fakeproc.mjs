// Starting one of the loopback fakes (tests/fakes/*_main.cpp) from the
// end-to-end tests, or attaching to the one run.sh started for the whole run.
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The fake's JSON start line: from `infoVar` when run.sh exported it, else
// from a private `binary` started now (named `name` in its errors), which
// ends with this process.
export async function fakeInfo(name, binary, infoVar) {
  if (process.env[infoVar]) return JSON.parse(process.env[infoVar]);
  const ca = join(mkdtempSync(join(tmpdir(), `${name.replaceAll('_', '-')}-`)), 'ca.pem');
  const proc = spawn(binary, ['--ca', ca], { stdio: ['ignore', 'pipe', 'inherit'] });
  proc.unref();
  const line = await new Promise((done, fail) => {
    let text = '';
    proc.once('error', fail);
    proc.once('exit', (code) => fail(new Error(`${name} ended (${code}) before it was ready`)));
    proc.stdout.on('data', (chunk) => {
      text += chunk;
      if (!text.includes('\n')) return;
      proc.stdout.destroy(); // nothing more is written there; let the test process end
      done(text.slice(0, text.indexOf('\n')));
    });
  });
  process.once('exit', () => proc.kill());
  return JSON.parse(line);
}
