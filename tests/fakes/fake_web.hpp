// A scripted HTTPS web on loopback for tests of the guarded fetcher, the icon
// fetcher, the breach check and the update check.
//
// At start it makes a throw-away CA and a leaf for "*.test", "localhost",
// 127.0.0.1, 127.0.0.2 and ::1. curl ignores a wildcard over a single label,
// so a client naming a host by SNI gets a leaf minted for exactly that name
// by the same CA. It listens on 127.0.0.1 only; every request's request line
// and headers are kept byte for byte. Two traps, 127.0.0.2 and [::1] on the
// same port number when free, accept and count connects and answer nothing.
//
// Answer order for a request: the early handler, then the handler, when set
// and they answer; a route for its host and full target, for its host and
// path, for any host ("*") and full target, for any host and path; then the
// services any host answers: "/s2/favicons?domain=..." (favicon
// service), "/range/<PREFIX>" and "/kelvo/rpm-repo/latest-version.txt"; else 404.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake_web {

struct Request {
  std::string raw;  // the request line and headers as received, blank line included
  std::string method;
  std::string target;                                        // as on the request line
  std::string path;                                          // target up to "?"
  std::string query;                                         // after "?", empty when none
  std::string host;                                          // Host header without port, lower-cased
  std::string sni;                                           // server name the client sent, empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as written
  std::string body;
  // Value of the first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

enum class Stall {
  none,
  silent,  // read the request, never answer; hold the connection until the client goes
  drip,    // send the head, then the body one byte per `drip_every`
  hangup,  // read the request, close the connection without a word
};

struct Reply {
  int status = 200;
  std::string reason;  // empty: the usual phrase for the status
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Stall stall = Stall::none;
  std::chrono::milliseconds drip_every{200};
  std::chrono::milliseconds delay{0};  // wait before answering
  bool held = false;                   // unanswered until release_answers(), as if held
  bool close = false;                  // close the connection after this answer
  bool content_length = true;          // send Content-Length
};

Reply html(std::string body);
Reply bytes(std::string body, std::string content_type);
Reply redirect(int status, std::string location);
Reply status(int code, std::string body = {});
Reply silent();
Reply drip(std::string body, std::chrono::milliseconds every, std::string content_type = "text/html");

inline constexpr std::string_view kVersionPath = "/kelvo/rpm-repo/latest-version.txt";
inline constexpr std::string_view kFaviconPath = "/s2/favicons";
inline constexpr std::string_view kRangePath = "/range/";

class FakeWeb {
 public:
  struct Options {
    std::string ca_file;  // written with the CA certificate (PEM) when not empty
  };
  FakeWeb();
  explicit FakeWeb(Options options);
  ~FakeWeb();
  FakeWeb(const FakeWeb&) = delete;
  FakeWeb& operator=(const FakeWeb&) = delete;

  std::uint16_t port() const;       // HTTPS on 127.0.0.1
  std::uint16_t trap_port() const;  // traps on 127.0.0.2 and [::1]
  bool has_v6_trap() const;
  const std::string& ca_pem() const;
  // "https://<host>:<port><path>"
  std::string url(std::string_view host, std::string_view path = "/") const;

  // Consulted before every route for each request (off the caller's thread);
  // nullopt passes the request on. One handler; a new one replaces it, and
  // reset() keeps it. An empty function removes it.
  using Handler = std::function<std::optional<Reply>(const Request&)>;
  void handler(Handler fn);
  // The same once a request's head is in, before its body is read (the
  // request passed has no body). Its answer replaces every other; with
  // Stall::hangup the connection closes after half the body has arrived, so a
  // client is cut off mid-upload.
  void early(Handler fn);
  // Called with the log's lock held as each request joins the log, so what it
  // keeps changes in the same step as requests(); it must not call back into
  // the fake. One; set it before the first request.
  using Logged = std::function<void(const Request&)>;
  void on_logged(Logged fn);

  // host "*" answers every host; target with "?" matches the full target only.
  void route(std::string host, std::string target, Reply reply);
  // Suffix lines ("SUFFIX:COUNT", one a line) answered for /range/<prefix>.
  void range(std::string prefix, std::string body);
  void range_reply(std::string prefix, Reply reply);
  // When honoured (the default), "Add-Padding: true" adds zero-count lines.
  void honour_padding(bool on);
  void version(std::string text);
  void version_reply(Reply reply);
  // The favicon service's answer for `domain` (as decoded from the query); "*" for any other.
  void favicon_service(std::string domain, Reply reply);
  // Forgets every route, range, version and service answer, and the request log.
  void reset();
  // While held, each request is logged and counted in flight but not answered
  // until release_answers(): a test sees every request that may run at once
  // without racing a delay against how fast the client connects. The
  // requests logged before a release go even when hold_answers() follows at
  // once; only later ones are held then.
  void hold_answers();
  void release_answers();
  // Lets the answers of the requests logged so far go and holds later ones,
  // in one step: between release_answers() and hold_answers() a client may
  // get its next request in and answered.
  void release_logged();

  std::vector<Request> requests() const;
  // Waits until at least `n` requests are logged; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  void clear_requests();
  std::size_t connects() const;       // TLS listener, accepted connections
  std::size_t trap_connects() const;  // both traps together
  // Most requests being answered at one time (logged, answer not yet fully sent).
  std::size_t max_in_flight() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake_web
