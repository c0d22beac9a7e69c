// The loopback Google (tests/fakes/fake_google_main.cpp) from the end-to-end
// tests: Drive's application-data files, the consent page (a 302 back to the
// program's listener) and the token endpoint. run.sh starts one for the whole
// run and exports KELVO_FAKE_GOOGLE_INFO (its JSON start line); `fakeGoogle()`
// attaches to it, or starts a private one when the suite runs without run.sh.
// Tests share it: `reset()` first. The control routes are listed in fake_google_main.cpp.
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fakeInfo } from './fakeproc.mjs';
import { BINARY } from './wd.mjs';

const FAKE_GOOGLE = resolve(process.env.KELVO_FAKE_GOOGLE ?? join(dirname(BINARY), 'fake_google'));

let shared;

// False only when the test build made no fake_google (a build without the fakes).
export const fakeGoogleBuilt = () => Boolean(process.env.KELVO_FAKE_GOOGLE_INFO) || existsSync(FAKE_GOOGLE);

export async function fakeGoogle() {
  if (!shared) {
    const info = await fakeInfo('fake_google', FAKE_GOOGLE, 'KELVO_FAKE_GOOGLE_INFO');
    shared = new FakeGoogle(info);
  }
  return shared;
}

const b64 = (bytes) => Buffer.from(bytes).toString('base64');

class FakeGoogle {
  constructor(info) {
    this.port = info.port; // HTTPS on 127.0.0.1: the Drive calls, the consent page, the token endpoint
    this.ca = info.ca; // PEM file of its CA
    this.clientId = info.clientId ?? 'kelvo-test-client';
    this.base = info.base ?? `https://127.0.0.1:${info.port}`;
    this.control = `http://127.0.0.1:${info.control}`;
  }

  // Environment for a program that signs in and syncs with this fake. run.sh
  // already exports all but the period and the deadline, with one CA file for
  // both fakes; this keeps a suite run without run.sh working.
  env({ periodSecs, signinTimeoutSecs = 120 } = {}) {
    const env = {
      KELVO_TEST_CA_FILE: process.env.KELVO_TEST_CA_FILE ?? this.ca,
      KELVO_TEST_OAUTH_AUTH_URL: `${this.base}/o/oauth2/v2/auth`,
      KELVO_TEST_OAUTH_TOKEN_URL: `${this.base}/token`,
      KELVO_TEST_DRIVE_API_URL: this.base,
      KELVO_TEST_DRIVE_UPLOAD_URL: this.base,
      KELVO_TEST_CLIENT_ID: this.clientId,
      KELVO_TEST_SIGNIN_TIMEOUT_SECS: String(signinTimeoutSecs),
    };
    if (periodSecs !== undefined) env.KELVO_TEST_SYNC_PERIOD_SECS = String(periodSecs);
    return env;
  }

  async call(method, path, body) {
    const res = await fetch(this.control + path, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let answer;
    try {
      answer = text === '' ? null : JSON.parse(text);
    } catch {
      throw new Error(`fake_google ${path}: ${res.status} ${text.slice(0, 200)}`);
    }
    if (!res.ok) throw new Error(`fake_google ${path}: ${answer?.error ?? res.status}`);
    return answer;
  }

  // Drive's files in listing order, each {id, modifiedTime, content: Buffer}.
  async files() {
    const list = await this.call('GET', '/files');
    return list.map((f) => ({ id: f.id, modifiedTime: f.modifiedTime, content: Buffer.from(f.contentBase64, 'base64') }));
  }

  // A new Drive file at the end of the listing (under `id` when given); answers its id.
  async seed(content, id) {
    return (await this.call('POST', '/seed', { contentBase64: b64(content), ...(id === undefined ? {} : { id }) })).id;
  }

  // New content (and a new modifiedTime) for a file, as another device's upload would leave it.
  setContent(id, content) {
    return this.call('POST', '/content', { id, contentBase64: b64(content) });
  }

  removeFile(id) { return this.call('POST', '/remove', { id }); }
  reorder(ids) { return this.call('POST', '/reorder', { ids }); }
  // The next `times` requests of `call` ("list", "create", "update", "download", "token", "auth") answer `reply`.
  failNext(call, reply, times = 1) { return this.call('POST', '/fault', { call, times, ...reply }); }
  revokeAll() { return this.call('POST', '/revoke'); }
  expireAccessTokens() { return this.call('POST', '/expire-access'); }

  // No Drive file, fault or logged request; the departures seen so far are set aside.
  async reset() {
    for (const f of await this.call('GET', '/files')) await this.removeFile(f.id);
    await this.call('POST', '/faults/clear');
    await this.call('POST', '/requests/clear');
    this.seenViolations = (await this.call('GET', '/violations')).length;
  }

  requests() { return this.call('GET', '/requests'); }
  // Every departure of a request since the last reset from what Google's client library would send, as text.
  async violations() {
    return (await this.call('GET', '/violations')).slice(this.seenViolations ?? 0);
  }

  counts() { return this.call('GET', '/counts'); }
}
