// End-to-end: after Lock no process of the program holds a password from the
// vault. One run writes a vault whose entry holds a fresh marker password
// through the bridge; a second run unlocks it with the master password, so the
// marker reaches its memory only by decryption. After Lock and one second, the
// memory of the program and of every WebKit process below it is read from
// /proc/PID/mem and searched for the marker as Latin-1 and as UTF-16LE.
//
// An edit saved while it is open sends the whole vault back the other way too.
//
// Reading another process's memory takes ptrace rights: this test is an
// ancestor of every process it reads (it starts the driver, which starts the
// program, which starts WebKit's processes), which is what the kernel's
// default Yama rule (ptrace_scope 1) asks for; ptrace_scope 0 asks less.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { closeSync, openSync, readdirSync, readFileSync, readSync } from 'node:fs';
import { test } from 'node:test';
import { LOGIN } from './bigvault.mjs';
import { createLocalVault, ENTRY_TOTAL, lockWithShortcut, shown, UNLOCKED, unlockVault } from './flows.mjs';
import { HANG_MS, launch, makeHome, sleep, waitFor } from './wd.mjs';

const MASTER = 'Zq8!vR2#pL5@xW-memory';
const T = { timeout: HANG_MS };

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

function commOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// The program and every process below it.
function family(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (/^\d+$/.test(name)) parents.set(Number(name), parentOf(Number(name)));
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === out[i]) out.push(pid);
  }
  return out;
}

const PAGE = 4096;
const PAGES_AT_ONCE = 1 << 16;

// Readable mappings that hold at least one page in memory or in swap. Untouched
// parts of WebKit's reservations (tens of gigabytes) are never read.
function resident(pid) {
  const out = [];
  let cur = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      cur = { start: parseInt(head[1], 16), end: parseInt(head[2], 16), perms: head[3], path: head[4], kept: 0 };
      out.push(cur);
    } else if (cur && /^(Rss|Swap):/.test(line)) {
      cur.kept += Number(line.split(/\s+/)[1]);
    }
  }
  return out.filter((m) => m.perms[0] === 'r' && m.kept > 0 && !/^\[(vvar|vvar_vclock|vsyscall)\]$/.test(m.path));
}

// Runs of pages of [start, end) that are present or swapped, from /proc/PID/pagemap.
function* presentRuns(pagemap, start, end) {
  const entries = Buffer.alloc(PAGES_AT_ONCE * 8);
  let run = null;
  for (let page = start / PAGE; page < end / PAGE; page += PAGES_AT_ONCE) {
    const n = Math.min(PAGES_AT_ONCE, end / PAGE - page);
    const got = readSync(pagemap, entries, 0, n * 8, page * 8) / 8;
    for (let i = 0; i < n; i++) {
      // Bit 63: present; bit 62: swapped.
      const kept = i < got && (entries.readUInt32LE(i * 8 + 4) & 0xc0000000) !== 0;
      const at = (page + i) * PAGE;
      if (kept && !run) run = { start: at };
      if (!kept && run) {
        yield { start: run.start, end: at };
        run = null;
      }
    }
  }
  if (run) yield { start: run.start, end };
}

// Occurrences of each needle in the memory of `pid`.
function countInMemory(pid, needles) {
  const counts = needles.map(() => 0);
  const pagemap = openSync(`/proc/${pid}/pagemap`, 'r');
  const mem = openSync(`/proc/${pid}/mem`, 'r');
  let readable = 0;
  try {
    for (const m of resident(pid)) {
      for (const { start, end } of presentRuns(pagemap, m.start, m.end)) {
        const buf = Buffer.alloc(end - start);
        let got;
        try {
          got = readSync(mem, buf, 0, buf.length, start);
        } catch (e) {
          // A page that cannot be read (a device mapping) holds nothing to find.
          if (e.code === 'EIO' || e.code === 'EFAULT') continue;
          throw e;
        }
        readable += got;
        const view = buf.subarray(0, got);
        needles.forEach((n, i) => {
          for (let k = view.indexOf(n); k >= 0; k = view.indexOf(n, k + 1)) counts[i] += 1;
        });
      }
    }
  } finally {
    closeSync(pagemap);
    closeSync(mem);
  }
  return { counts, readable };
}

// Copies of `text` per process of the program, as Latin-1 and as UTF-16LE.
function copiesIn(root, text) {
  const needles = [Buffer.from(text, 'latin1'), Buffer.from(text, 'utf16le')];
  const out = [];
  for (const pid of family(root)) {
    const name = commOf(pid);
    let found;
    try {
      found = countInMemory(pid, needles);
    } catch (e) {
      if (e.code === 'ENOENT' || e.code === 'ESRCH') continue; // ended meanwhile
      if (e.code === 'EACCES' || e.code === 'EPERM') {
        throw new Error(
          `cannot read the memory of ${name} (${pid}): ${e.code}; this test needs ptrace rights over ` +
            'the processes it started (kernel.yama.ptrace_scope 0 or 1, or CAP_SYS_PTRACE)',
        );
      }
      throw e;
    }
    out.push({ pid, name, latin1: found.counts[0], utf16: found.counts[1], readable: found.readable });
  }
  return out;
}

const total = (rows) => rows.reduce((n, r) => n + r.latin1 + r.utf16, 0);
const describe = (rows) => rows.map((r) => `${r.name}(${r.pid}): ${r.latin1} Latin-1, ${r.utf16} UTF-16`).join('; ');

test('after Lock no process of the program holds a password from the vault', T, async () => {
  // Fresh on every run, so no earlier run's memory or file can hold it.
  const marker = `mk-${randomBytes(12).toString('hex')}-end`;
  const home = makeHome();

  const writer = await launch({ env: home.env });
  try {
    await createLocalVault(writer, MASTER);
    const r = await writer.executeAsync(
      `const [password, marker] = arguments;
       const done = arguments[arguments.length - 1];
       const ipc = window.__KELVO_IPC__;
       const entry = { id: 'e-marker', name: 'Marker', user: 'me@example.com', url: 'mail.example.com', color: 'fc-violet',
         strength: 'strong', fav: false, cat: null, password: marker, email: '', phone: '', notes: '',
         securityQuestions: [], customFields: [], used: Date.now() };
       ipc.invoke('vault_unlock', { password })
         .then((u) => ipc.invoke('vault_save', { data: { ...u.payload, entries: [entry],
           settings: { ...u.payload.settings, fetchFavicons: false, checkBreaches: false } } }))
         .then(() => done({ ok: true }), (e) => done({ ok: false, error: String(e) }));`,
      MASTER,
      marker,
    );
    assert.ok(r.ok, `writing the vault failed: ${r.error}`);
  } finally {
    await writer.close();
  }

  // This suite tests the restart itself.
  const s = await launch({ env: { ...home.env, KELVO_TEST_KEEP_PAGE_AT_LOCK: '' } });
  try {
    assert.ok(s.appPid, 'the program was found');
    await unlockVault(s, MASTER);
    await waitFor(async () => (await s.execute(ENTRY_TOTAL)) === '1', { what: 'the one entry to show' });
    // An edit saved: the whole vault, marker included, also travels from the page to the program.
    await s.execute('window.__KELVO_STORES__.vaultStore.create(arguments[0]);', LOGIN);
    await waitFor(() => s.execute('return !window.__KELVO_STORES__.vaultStore.hasUnsavedChanges;'), { what: 'the edit to be saved' });
    // The search finds what is there: the open vault holds the marker.
    const open = copiesIn(s.appPid, marker);
    assert.ok(total(open) > 0, `the open vault's marker was not found: ${describe(open)}`);

    // Memory is read one second after the lock completed, not sooner: that
    // second is what the program is allowed for wiping.
    const lockedAt = await lockWithShortcut(s);
    await sleep(lockedAt + 1_000 - Date.now());
    const locked = copiesIn(s.appPid, marker);
    console.log(`open: ${describe(open)}\nlocked: ${describe(locked)}`);
    assert.ok(locked.some((r) => r.name.startsWith('WebKitWebProces')), `a web process was searched: ${describe(locked)}`);
    assert.equal(total(locked), 0, `copies of the marker after Lock: ${describe(locked)}`);
    // The window still works: the fresh page opens the vault again.
    await unlockVault(s, MASTER);
    await shown(s, UNLOCKED, 'the home screen again');
  } finally {
    await s.close();
  }
});
