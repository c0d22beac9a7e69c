// A private session bus with its own unlocked gnome-keyring, for a test that
// plays two machines on one desktop: the Drive token is one keyring item with
// fixed attributes, so two programs on one bus would share it. Started the way
// tests/native/with_keyring.sh starts the run's keyring. A program is put on it
// by giving its driver `bus.env`; `stop()` ends the keyring and the bus.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { alive, sleep } from './wd.mjs';

const KEYRING_PASSWORD = 'kelvo-test';

// The pid of the process owning `name` on the bus, or null.
function ownerPid(address, name) {
  const r = spawnSync(
    'gdbus',
    ['call', '--session', '-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus', '-m', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, encoding: 'utf8' },
  );
  const m = /\(uint32 (\d+),\)/.exec(r.stdout ?? '');
  return m ? Number(m[1]) : null;
}

export function privateBus(prefix = 'kelvo-e2e-bus-') {
  const root = mkdtempSync(join(tmpdir(), prefix));
  // --fork: the daemon outlives this call; its address and pid come back on stdout.
  const keyringHome = join(root, 'home');
  const keyringRun = join(root, 'run');
  const busRun = join(root, 'bus-run');
  execFileSync('mkdir', ['-p', '-m', '700', keyringHome, keyringRun, busRun]);
  // The services the bus starts (the accessibility bus among them) put their
  // sockets in its runtime folder: one of its own, not the run's.
  const out = execFileSync('dbus-daemon', ['--session', '--fork', '--nopidfile', '--print-address=1', '--print-pid=1'], {
    encoding: 'utf8',
    env: { ...process.env, XDG_RUNTIME_DIR: busRun },
  }).split('\n');
  const address = out[0].trim();
  const busPid = Number(out[1]);
  execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
    input: KEYRING_PASSWORD,
    // Its keyring files go in its own folders, not in the run's XDG ones.
    env: {
      ...process.env,
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: keyringHome,
      XDG_RUNTIME_DIR: keyringRun,
      XDG_DATA_HOME: join(keyringHome, 'data'),
      XDG_CONFIG_HOME: join(keyringHome, 'config'),
      XDG_CACHE_HOME: join(keyringHome, 'cache'),
    },
    stdio: ['pipe', 'ignore', 'inherit'],
  });
  // The daemon may take its name on the bus a moment after the start returns.
  let keyringPid = ownerPid(address, 'org.freedesktop.secrets');
  for (let i = 0; keyringPid === null && i < 100; i++) {
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 50);
    keyringPid = ownerPid(address, 'org.freedesktop.secrets');
  }
  if (keyringPid === null) throw new Error(`no keyring answered on the private bus ${address}`);
  return {
    address,
    busPid,
    keyringPid,
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    async stop() {
      for (const pid of [keyringPid, busPid]) {
        try {
          process.kill(pid, 'SIGTERM');
        } catch {
          // already gone
        }
      }
      for (let i = 0; i < 50 && (alive(keyringPid) || alive(busPid)); i++) await sleep(50);
      rmSync(root, { recursive: true, force: true });
    },
  };
}
