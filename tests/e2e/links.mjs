// A stand-in for the desktop's browser and mail handlers in end-to-end tests.
import { chmodSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// Points the desktop's default handler for web and mail addresses at a script
// that writes down every address it is given.
export function installLinkRecorder({ root, env }) {
  const record = join(root, 'opened.txt');
  const script = join(root, 'record-link.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(script, 0o755);
  const apps = join(env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, 'kelvo-test-recorder.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Kelvo test link recorder',
      `Exec=${script} %u`,
      'MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;x-scheme-handler/tel;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  const schemes = ['https', 'http', 'mailto', 'tel'];
  writeFileSync(
    join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    ['[Default Applications]', ...schemes.map((s) => `x-scheme-handler/${s}=kelvo-test-recorder.desktop`), ''].join('\n'),
  );
  writeFileSync(record, '');
  return {
    lines: () => readFileSync(record, 'utf8').split('\n').filter(Boolean),
    clear: () => writeFileSync(record, ''),
    // The program starts a handler before its launch call returns, and takes
    // the page's clicks one after another: once a later click's address is
    // written and no recorder runs any more, every opening an earlier click
    // made is written too.
    idle: () => !readdirSync('/proc').some((pid) => /^\d+$/.test(pid) && commandLine(pid).includes(script)),
  };
}

function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {
    return ''; // ended meanwhile
  }
}
