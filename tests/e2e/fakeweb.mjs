// The scripted HTTPS web (tests/fakes/fake_web_main.cpp) from the end-to-end
// tests. run.sh starts one for the whole run and exports KELVO_FAKE_WEB_INFO
// (its JSON start line); `fakeWeb()` attaches to it, or starts a private one
// when the suite runs without run.sh. Tests share it: `reset()` first.
import { dirname, join, resolve } from 'node:path';
import { fakeInfo } from './fakeproc.mjs';
import { BINARY } from './wd.mjs';

const FAKE_WEB = resolve(process.env.KELVO_FAKE_WEB ?? join(dirname(BINARY), 'fake_web'));

let shared;

export async function fakeWeb() {
  if (!shared) {
    const info = await fakeInfo('fake_web', FAKE_WEB, 'KELVO_FAKE_WEB_INFO');
    shared = new FakeWeb(info);
  }
  return shared;
}

class FakeWeb {
  constructor(info) {
    this.port = info.port; // HTTPS, every name, on 127.0.0.1
    this.trapPort = info.trapPort; // traps on 127.0.0.2 and [::1]
    this.v6Trap = info.v6Trap;
    this.ca = info.ca; // PEM file for KELVO_TEST_CA_FILE
    this.control = `http://127.0.0.1:${info.control}`;
  }

  url(host, path = '/') {
    return `https://${host}:${this.port}${path}`;
  }

  // Environment for a program that reaches `hosts` on the fake (and only there).
  env(hosts = []) {
    return {
      KELVO_TEST_CA_FILE: this.ca,
      KELVO_TEST_RESOLVE: hosts.map((h) => `${h}:${this.port}:127.0.0.1`).join(','),
      KELVO_TEST_ALLOW: `127.0.0.1:${this.port}`,
    };
  }

  async call(method, path, body) {
    const res = await fetch(this.control + path, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await res.json();
    if (!res.ok) throw new Error(`fake_web ${path}: ${answer.error}`);
    return answer;
  }

  // reply: {status, reason, headers, contentType, location, body | bodyBase64, stall, dripMs, delayMs, close}
  route(host, target, reply = {}) { return this.call('POST', '/route', { host, target, ...reply }); }
  range(prefix, body) { return this.call('POST', '/range', { prefix, body }); }
  rangeReply(prefix, reply) { return this.call('POST', '/range', { prefix, ...reply }); }
  padding(honour) { return this.call('POST', '/padding', { honour }); }
  version(body) { return this.call('POST', '/version', { body }); }
  versionReply(reply) { return this.call('POST', '/version', reply); }
  favicon(domain, reply) { return this.call('POST', '/favicon', { domain, ...reply }); }
  reset() { return this.call('POST', '/reset'); }
  requests() { return this.call('GET', '/requests'); }
  clearRequests() { return this.call('POST', '/requests/clear'); }
  stats() { return this.call('GET', '/stats'); }
}
