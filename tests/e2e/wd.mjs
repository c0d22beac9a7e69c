// A small W3C WebDriver client on fetch, and a launcher that starts
// WebKitWebDriver, which in turn starts the program under test.
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, fstatSync, mkdtempSync, mkdirSync, openSync, readFileSync, readSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const BINARY = resolve(process.env.KELVO_BIN ?? 'build/test/kelvo');
export const DRIVER = process.env.KELVO_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const CLOSE_WINDOW = join(dirname(fileURLToPath(import.meta.url)), 'close_window.py');
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const KEY = { shift: '\uE008', control: '\uE009', alt: '\uE00A', meta: '\uE03D' };
const REQUEST_TIMEOUT_MS = 30_000;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A test's own limit only ends a run that hangs. Each step's wait has its own
// limit and says what it waited for; the steps' sum on a loaded machine (other
// runs beside it) is several times a quiet one's, and a tighter limit on the
// whole failed there with every step in time: the walk, 477 s alone on two
// cores, took 1,140 s beside two other runs (KELVO_E2E_TEST_TIMEOUT_MS).
export const HANG_MS = Number(process.env.KELVO_E2E_TEST_TIMEOUT_MS ?? 1_800_000);

// Polls until fn returns something truthy; the last error or value goes into the failure.
export async function waitFor(fn, { timeout = 20_000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last: ${last?.stack ?? JSON.stringify(last)}`);
    await sleep(interval);
  }
}

export function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.on('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

// A fresh HOME and XDG folders, so each launch sees only what the test put there.
export function makeHome(prefix = 'kelvo-e2e-') {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const env = {
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_STATE_HOME: join(root, 'state'),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true });
  return { root, env };
}

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path} -> ${status} ${value?.error ?? ''}: ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.error = value?.error;
  }
}

async function request(base, method, path, body, timeout = REQUEST_TIMEOUT_MS) {
  let res;
  let text;
  try {
    res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
    text = await res.text();
  } catch (e) {
    throw new Error(`${method} ${path}: no answer (${e.name}: ${e.message})`);
  }
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new WebDriverError(method, path, res.status, { message: `non-JSON reply: ${text.slice(0, 200)}` });
  }
  if (!res.ok) throw new WebDriverError(method, path, res.status, json.value);
  return json.value;
}

function childPids(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // Field 4 (ppid) follows the ")" that closes the command name.
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(name));
    } catch {
      // the process ended while we looked
    }
  }
  return out;
}

// Whether process pid holds a listening TCP socket on 127.0.0.1/::1 port.
function listensOn(pid, port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text;
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[1].endsWith(`:${hex}`) && f[3] === '0A') inodes.add(f[9]);
    }
  }
  if (inodes.size === 0) return false;
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
        return m !== null && inodes.has(m[1]);
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

export function environOf(pid) {
  const env = {};
  for (const entry of readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')) {
    const i = entry.indexOf('=');
    if (i > 0) env[entry.slice(0, i)] = entry.slice(i + 1);
  }
  return env;
}

export class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
    this.appPid = null;
  }

  // At a lock the program shows a page it loaded ahead, in a web view of its
  // own (another window to the driver), and closes the one that held the open
  // vault: a command that finds its window gone follows to the page shown.
  async cmd(method, path, body, timeout) {
    const run = () => request(this.driver.base, method, `/session/${this.id}${path}`, body, timeout);
    try {
      return await run();
    } catch (e) {
      if (!(e instanceof WebDriverError && e.error === 'no such window') || !(await this.followShownPage())) throw e;
      return run();
    }
  }

  // Switches to the window whose page is shown: one of the program's own (a
  // view just made is still blank) that was not loaded ahead ("#prepared").
  async followShownPage() {
    const at = (method, path, body) => request(this.driver.base, method, `/session/${this.id}${path}`, body);
    const script = "return location.protocol === 'kelvo:' && location.hash !== '#prepared';";
    for (const handle of await at('GET', '/window/handles')) {
      await at('POST', '/window', { handle });
      if (await at('POST', '/execute/sync', { script, args: [] }).catch(() => false)) return true;
    }
    return false;
  }

  // A returned Promise is awaited by the driver; the page's error text comes back in the message.
  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  executeAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  // Runs invoke() in the page and reports the outcome without throwing.
  invoke(cmd, args = {}) {
    return this.execute(
      `return window.__KELVO_IPC__.invoke(arguments[0], arguments[1]).then(
         (value) => ({ ok: true, value }), (error) => ({ ok: false, error }));`,
      cmd,
      args,
    );
  }

  // The program sends the page its replies in order, one after another: once
  // the answer to this one is back, the page has taken in every reply the
  // program sent before it (a closed dialog's answer, say) and acted on it.
  async roundTrip() {
    const r = await this.invoke('host_os');
    if (!r?.ok) throw new Error(`round trip to the program failed: ${JSON.stringify(r)}`);
  }

  // The page's timers of exactly `ms` are held from now on until
  // releaseTimers() runs them, so a delay the page waits out (a confirm that
  // arms after a few seconds) is the test's to end, however slowly the
  // machine runs; other timers run as usual. held() counts those waiting.
  holdTimers(ms) {
    return this.execute(
      `const ms = arguments[0];
       const [set, clear] = [window.setTimeout.bind(window), window.clearTimeout.bind(window)];
       let next = 0;
       window.__e2eHeld = new Map();
       window.setTimeout = (run, wait, ...rest) => {
         if (wait !== ms) return set(run, wait, ...rest);
         const handle = \`e2e-held-\${++next}\`;
         window.__e2eHeld.set(handle, run);
         return handle;
       };
       window.clearTimeout = (handle) => (window.__e2eHeld.delete(handle) ? undefined : clear(handle));`,
      ms,
    );
  }
  held() {
    return this.execute('return window.__e2eHeld.size');
  }
  releaseTimers() {
    return this.execute(`const held = [...window.__e2eHeld.values()];
       window.__e2eHeld.clear();
       for (const run of held) run();
       return held.length;`);
  }

  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENT];
  }

  // Types into a field the way a keyboard does.
  type(elementId, text) {
    return this.cmd('POST', `/element/${elementId}/value`, { text });
  }

  clear(elementId) {
    return this.cmd('POST', `/element/${elementId}/clear`, {});
  }

  click(elementId) {
    return this.cmd('POST', `/element/${elementId}/click`, {});
  }

  // A click through the input actions, with keys held down around it
  // (e.g. KEY.control) and any mouse button (0 primary, 1 middle).
  async clickWith(elementId, { keys = [], button = 0 } = {}) {
    const pause = { type: 'pause', duration: 0 };
    const around = (list) => [...keys.map(() => pause), ...list, ...keys.map(() => pause)];
    await this.cmd('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            ...keys.map((value) => ({ type: 'keyDown', value })),
            ...[pause, pause, pause],
            ...keys.map((value) => ({ type: 'keyUp', value })),
          ],
        },
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: around([
            { type: 'pointerMove', origin: { [ELEMENT]: elementId }, x: 0, y: 0, duration: 0 },
            { type: 'pointerDown', button },
            { type: 'pointerUp', button },
          ]),
        },
      ],
    });
    await this.cmd('DELETE', '/actions');
  }

  url() {
    return this.cmd('GET', '/url');
  }

  title() {
    return this.cmd('GET', '/title');
  }

  windowRect() {
    return this.cmd('GET', '/window/rect');
  }

  // Waits for the first screen to mount; answers the host system and version through the page's bridge.
  async facts(timeout = 20_000) {
    await waitFor(() => this.execute("return document.querySelector('#app .screen') !== null"), {
      timeout,
      what: 'a screen to mount',
    });
    const [host, version] = [await this.invoke('host_os'), await this.invoke('shell:app|version')];
    return { hostOs: host.ok ? host.value : host, version: version.ok ? version.value : version };
  }

  // Waits until the element's data-state leaves "pending"; returns its state and text.
  async settled(css, timeout = 20_000) {
    return waitFor(
      () =>
        this.execute(
          `const el = document.querySelector(arguments[0]);
           return el && el.dataset.state !== 'pending' ? { state: el.dataset.state, text: el.textContent } : null;`,
          css,
        ),
      { timeout, what: `${css} to settle` },
    );
  }

  // Two animation frames first, or the picture may predate the last DOM change.
  // The web view's snapshot waits for a paint: on a still page (no caret, no
  // animation) none comes, so an invisible change repaints every frame meanwhile.
  async screenshot() {
    await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       const body = document.body;
       let n = 0;
       window.__kelvoShotPaint = true;
       const tick = () => {
         if (!window.__kelvoShotPaint) {
           body.style.removeProperty('outline-color');
           return document.documentElement.style.removeProperty('--kelvo-shot');
         }
         document.documentElement.style.setProperty('--kelvo-shot', String(n % 2));
         body.style.outlineColor = n++ % 2 ? 'rgb(0 0 0 / 0)' : 'rgb(0 0 0 / 0.001)';
         requestAnimationFrame(tick);
       };
       requestAnimationFrame(() => requestAnimationFrame(() => { tick(); done(true); }));`,
    );
    try {
      return Buffer.from(await this.cmd('GET', '/screenshot', undefined, 15_000), 'base64');
    } finally {
      await this.execute('window.__kelvoShotPaint = false;').catch(() => {});
    }
  }

  // Ending the session closes the window; the program should then exit by itself.
  async delete({ exitTimeout = 20_000 } = {}) {
    try {
      await this.cmd('DELETE', '', undefined);
    } catch (e) {
      // The program holds its window until the page has saved; the driver may
      // find it already gone when it looks again.
      if (!(e instanceof WebDriverError && e.status === 404)) throw e;
    }
    if (!this.appPid) return;
    if (this.restartsPageAtLock) {
      // After the page was loaded afresh the driver may no longer close the
      // window when its session ends: it is then asked to close as a window
      // manager would, which takes the program's own close path.
      try {
        await waitFor(() => !alive(this.appPid), { timeout: 5_000, what: `program ${this.appPid} to exit` });
        return;
      } catch {
        try {
          execFileSync('python3', [CLOSE_WINDOW, String(this.appPid)], { stdio: 'ignore' });
        } catch {
          // no window left to ask
        }
      }
    }
    await waitFor(() => !alive(this.appPid), { timeout: exitTimeout, what: `program ${this.appPid} to exit` });
  }
}

// The drivers' output, and their programs', goes to files here, not to pipes:
// a pipe is emptied only while this process's event loop runs, and a test
// waits in synchronous calls (execFileSync). A program that fills the pipe
// meanwhile blocks in its write, and its main thread with it: GTK's
// accessibility bridge logs a warning for each dead object it lists, so the
// file chooser's own accessibility queries stalled until they timed out.
const OUTPUT_DIR = mkdtempSync(join(tmpdir(), 'kelvo-driver-'));
process.once('exit', () => rmSync(OUTPUT_DIR, { recursive: true, force: true }));
let outputs = 0;

// The last `chars` characters of a file (read from its last bytes).
function tail(path, chars) {
  let fd;
  try {
    fd = openSync(path, 'r');
    const size = fstatSync(fd).size;
    const bytes = Math.min(size, chars * 4);
    const buf = Buffer.alloc(bytes);
    readSync(fd, buf, 0, bytes, size - bytes);
    return buf.toString('utf8').slice(-chars);
  } catch {
    return '';
  } finally {
    if (fd !== undefined) closeSync(fd);
  }
}

export class Driver {
  constructor(proc, port, output) {
    this.proc = proc;
    this.port = port;
    this.output = output;
    this.base = `http://127.0.0.1:${port}`;
    this.exited = new Promise((r) => proc.once('exit', r));
  }

  // What the driver and its programs wrote last.
  get log() {
    return tail(this.output, 20_000);
  }

  // env is given to the driver only; the program it starts inherits it.
  // freePort's port is only free when it answers: a parallel worker may bind
  // it before the driver does. The driver then exits unable to listen, and is
  // started again on another port; and it counts as ready only once its own
  // process holds the listening socket, so a neighbour's driver on the same
  // port is never taken for it.
  static async start({ env = {} } = {}) {
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      const output = join(OUTPUT_DIR, `driver-${++outputs}.log`);
      const fd = openSync(output, 'w');
      const proc = spawn(DRIVER, [`--port=${port}`], {
        env: { ...process.env, ...env },
        stdio: ['ignore', fd, fd],
      });
      closeSync(fd);
      const driver = new Driver(proc, port, output);
      let exitCode = null;
      proc.once('close', (code, signal) => (exitCode = code ?? signal));
      const end = Date.now() + 15_000;
      let last = null;
      let ready = false;
      while (!ready && exitCode === null && Date.now() < end) {
        try {
          ready = listensOn(proc.pid, port) && (await request(driver.base, 'GET', '/status', undefined, 2_000)).ready;
        } catch (e) {
          last = e;
        }
        if (!ready) await sleep(20);
      }
      if (!ready) {
        await driver.stop();
        if (exitCode !== null && attempt < 5 && /Unable to listen/.test(driver.log)) continue;
        throw new Error(exitCode !== null
          ? `WebKitWebDriver exited (${exitCode}): ${driver.log}`
          : `timed out waiting for WebKitWebDriver to be ready; last: ${last?.stack ?? last}`);
      }
      return driver;
    }
  }

  async newSession({ binary = BINARY, args = ['--automation'] } = {}) {
    const value = await request(
      this.base,
      'POST',
      '/session',
      { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } },
      30_000,
    );
    const session = new Session(this, value.sessionId, value.capabilities);
    session.appPid = this.programs(binary)[0] ?? null;
    return session;
  }

  // Programs the driver started that are still running.
  programs(binary = BINARY) {
    return childPids(this.proc.pid).filter((pid) => {
      try {
        return alive(pid) && readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === binary;
      } catch {
        return false;
      }
    });
  }

  // Also ends a program the driver left behind (e.g. after a failed session
  // start): it would keep running, and its instance lock and files with it.
  // Returns once they are gone: a kill is only delivered, and a program still
  // dying holds its instance lock and files for a moment.
  async stop() {
    const killed = childPids(this.proc.pid);
    for (const pid of killed) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    await waitFor(() => !killed.some(alive), { timeout: 10_000, interval: 10, what: `programs ${killed.join(', ')} to end` });
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill('SIGTERM');
      const t = setTimeout(() => this.proc.kill('SIGKILL'), 5_000);
      await this.exited;
      clearTimeout(t);
    }
  }
}

// Starts a driver and a session. close() ends the session (the program exits)
// and stops the driver; a program that did not exit by itself is killed.
export async function launch({ env = {}, binary = BINARY, args } = {}) {
  const driver = await Driver.start({ env });
  let session;
  try {
    session = await driver.newSession({ binary, args });
  } catch (e) {
    await driver.stop();
    throw new Error(`${e.message}\n--- driver/program output ---\n${driver.log}`);
  }
  // Test builds keep the page at lock unless told otherwise (see run.sh).
  session.restartsPageAtLock = !{ ...process.env, ...env }.KELVO_TEST_KEEP_PAGE_AT_LOCK;
  session.close = async () => {
    try {
      await session.delete();
    } finally {
      await driver.stop();
    }
  };
  return session;
}
