// A loopback Google for the Drive tests: the four Drive file calls in the
// application-data space, the OAuth authorization endpoint (a 302 back to the
// redirect address with a code and the state) and the token endpoint (both
// grants), over HTTPS on 127.0.0.1 with a throw-away CA (fake_web.hpp).
//
// Every request is checked as Google's client library would send it (exact
// query in order, the multipart framing, form fields in order, the PKCE
// verifier against the challenge, the bearer, no user agent); each departure
// is kept as a line in violations().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_web.hpp"

namespace fake_google {

// Which call a fault or a count is about.
enum class Call { List, Create, Update, Download, Token, Auth };

struct File {
  std::string id;
  std::string modified_time;  // RFC 3339 text as Drive writes it
  std::string content;
};

class FakeGoogle {
 public:
  struct Options {
    std::string ca_file;  // written with the CA (PEM) when not empty
    std::string client_id = "kelvo-test-client";
    std::string client_secret;             // empty: no secret may be sent
    std::optional<int> expires_in = 3600;  // of every access token issued
    // The scope the authorization request must ask for; empty: not checked.
    std::string scope = "https://www.googleapis.com/auth/drive.appdata";
  };
  FakeGoogle();
  explicit FakeGoogle(Options options);
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  std::uint16_t port() const;
  const std::string& ca_pem() const;
  std::string base_url() const;   // "https://127.0.0.1:<port>" (API and upload base)
  std::string auth_url() const;   // base + "/o/oauth2/v2/auth"
  std::string token_url() const;  // base + "/token"
  const Options& options() const;

  // Drive's files, in listing order. seed_file answers the new id.
  std::string seed_file(std::string content);
  // The same under a chosen id (ids needing escapes in a path, say).
  void seed_file_as(std::string id, std::string content);
  void set_content(const std::string& id, std::string content);  // a new modifiedTime
  void remove_file(const std::string& id);
  void reorder(const std::vector<std::string>& ids);
  std::vector<File> files() const;

  // A refresh token the token endpoint accepts (as a sign-in would leave).
  std::string issue_refresh_token();
  // An access token the Drive calls accept, without a token request.
  std::string issue_access_token();
  // Refresh and access tokens issued so far stop working (401 / invalid_grant).
  void revoke_all();
  // Access tokens issued so far stop working; refresh tokens still do.
  void expire_access_tokens();
  void set_expires_in(std::optional<int> seconds);
  // The next authorization answers ?error=<code> instead of a code.
  void auth_error_next(std::string code);

  // The next `times` requests of `call` get `reply` instead of the real answer.
  void fail_next(Call call, fake_web::Reply reply, int times = 1);
  // The same, but each request is carried out first: an answer lost on its way
  // back (the upload landed, the client saw `reply`).
  void fail_after_next(Call call, fake_web::Reply reply, int times = 1);
  // The next `times` requests of `call` are cut off halfway through their body:
  // the connection closes and nothing is stored. Checked before fail_next's.
  void cut_off_next(Call call, int times = 1);
  // The next `times` requests of `call` are carried out and logged, their
  // answers held until release_answers(): a call that landed, its caller still
  // waiting.
  void hold_next(Call call, int times = 1);
  // Forgets the scripted answers, cut-offs and holds above and the scripted authorization errors.
  void clear_faults();

  // Requests seen per call, scripted answers and cut-offs included; each is
  // counted in the same step as it joins requests(), before any answer goes.
  std::size_t count(Call call) const;
  std::vector<fake_web::Request> requests() const;
  // Waits until at least `n` requests are logged; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  void clear_requests();
  // As FakeWeb's: requests logged but unanswered until released.
  void hold_answers();
  void release_answers();
  void release_logged();
  std::vector<std::string> violations() const;
  void clear_violations();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Scripted answers for fail_next, shaped as Google sends them.
// A Drive error: {"error":{"code","message","errors":[{"domain","reason","message"}]}}.
fake_web::Reply drive_error(int status, std::string reason);
// 403 with the reason "rateLimitExceeded".
fake_web::Reply rate_limited();
// 429; a Retry-After header of that many seconds when given.
fake_web::Reply too_many_requests(std::optional<int> retry_after_seconds = std::nullopt);
// A 200 that declares `declared` bytes, sends `body` and closes.
fake_web::Reply truncated(std::string body, std::size_t declared);
// Reads the request and closes the connection without a word.
fake_web::Reply hang_up();
// Reads the request and never answers (for time-outs).
fake_web::Reply stall();

const char* call_name(Call call);  // "list", "create", "update", "download", "token", "auth"

}  // namespace fake_google
