// 1's floor: the empty page (bench_empty_page), its own first frame.
import { spawn } from 'node:child_process';
import { makeHome } from '../../tests/e2e/wd.mjs';
import { tidy } from '../lib/page.mjs';

export function floorRun(floor, timeoutMs = 30_000) {
  const home = makeHome('kelvo-road-floor-');
  return new Promise((res, rej) => {
    const env = { ...process.env, ...home.env, BENCH_TRACE: '1' };
    const t0 = process.hrtime.bigint(); // CLOCK_MONOTONIC, the clock the floor prints
    const p = spawn(floor, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let text = '';
    let done = false;
    const finish = (err, val) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      p.kill('SIGTERM');
      p.once('exit', () => {
        tidy(home.root);
        err ? rej(err) : res(val);
      });
    };
    const timer = setTimeout(() => finish(new Error(`floor: no page frame within ${timeoutMs} ms\n${text}`)), timeoutMs);
    p.stdout.setEncoding('utf8').on('data', (chunk) => {
      text += chunk;
      const m = /^trace page-frame (\d+)$/m.exec(text);
      if (m) {
        const load = /^trace load-finished (\d+)$/m.exec(text);
        const base = Number(t0 / 1000n); // µs
        finish(null, { frame: (Number(m[1]) - base) / 1000, load: load ? (Number(load[1]) - base) / 1000 : NaN });
      }
    });
    p.stderr.on('data', () => {});
    p.once('exit', (code) => {
      if (!done) {
        done = true;
        clearTimeout(timer);
        tidy(home.root);
        rej(new Error(`floor exited (${code}) before its page frame\n${text}`));
      }
    });
  });
}
