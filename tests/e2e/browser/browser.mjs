// The desktop's web browser in the Drive sign-in tests: follow.sh, installed
// as the default handler for https addresses in the run's XDG folders, so the
// program's link opener hands it the consent address.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from '../wd.mjs';

const FOLLOW = join(dirname(fileURLToPath(import.meta.url)), 'follow.sh');

// home: makeHome()'s {root, env}; ca: the CA file the consent page is trusted with.
export function installBrowser({ root, env }, ca) {
  const dir = join(root, 'browser');
  mkdirSync(dir, { recursive: true });
  const apps = join(env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, 'kelvo-test-browser.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Kelvo test browser',
      `Exec="${FOLLOW}" "${dir}" "${ca}" %u`,
      'MimeType=x-scheme-handler/https;x-scheme-handler/http;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  writeFileSync(
    join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    ['[Default Applications]', 'x-scheme-handler/https=kelvo-test-browser.desktop', 'x-scheme-handler/http=kelvo-test-browser.desktop', ''].join('\n'),
  );
  const log = join(dir, 'browser.log');
  writeFileSync(log, '');
  const lines = () => readFileSync(log, 'utf8').split('\n').filter(Boolean);
  return {
    lines,
    opened: () => lines().filter((l) => l.startsWith('open ')).map((l) => l.slice(5)),
    // Waits for the tab to show the listener's page; answers its status and text.
    async callback(timeout = 60_000) {
      const line = await waitFor(() => lines().find((l) => l.startsWith('callback ')), {
        timeout,
        what: `the browser to reach the program's listener (log: ${lines().join(' | ')})`,
      });
      const page = existsSync(join(dir, 'callback.html')) ? readFileSync(join(dir, 'callback.html'), 'utf8') : '';
      return { status: Number(line.split(' ')[1]), page };
    },
    clear: () => writeFileSync(log, ''),
  };
}
