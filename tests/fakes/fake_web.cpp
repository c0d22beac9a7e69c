// The scripted HTTPS web of fake_web.hpp: the listeners, the sessions and
// their answers (the certificates in fake_web_certs.cpp).
#include "fake_web.hpp"
#include "fakes/fake_web_parts.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fake_web {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
// Errors come back as values: a client going away is the normal end of a session.
constexpr auto kTuple = asio::experimental::as_tuple(use_awaitable);

using detail::Cert;
using detail::cert_pem;
using detail::check;
using detail::iequals;
using detail::Key;
using detail::lower;
using detail::make_cert;
using detail::make_key;
using detail::mintable;
using detail::phrase;
using detail::query_value;
using detail::trim;

namespace {

// Makes one range line of 35 upper-case hex digits and a count of 0. The digits depend on n alone,
// so runs repeat exactly; answer() passes a growing n to vary the lines.
std::string padding_line(std::uint64_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s(35, '0');
  std::uint64_t x = n * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  for (size_t i = 0; i < s.size(); ++i) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    // Takes the top four bits, since a multiplication mixes the low bits of its input upward and
    // leaves the lowest ones weakest.
    s[i] = kHex[(x >> 60) & 15];
  }
  return s + ":0\r\n";
}

}  // namespace

// --- the server -----------------------------------------------------------------

// Sessions keep a plain pointer: the io_context is the last member to go, and
// its destruction takes the frames of the sessions still waiting with it.
struct FakeWeb::Impl {
  // The default leaf and every minted one share leaf_key, so a new host name costs one signature
  // and no new key.
  Key ca_key, leaf_key;
  Cert ca_cert;
  std::string ca_pem;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  // Guards minted and serial during handshakes, apart from `mutex`, so minting does not block the
  // test's calls on scripts and log.
  std::mutex mint_mutex;
  std::map<std::string, std::unique_ptr<asio::ssl::context>> minted;
  // The CA takes serial 1, the default leaf 2, the first minted leaf 3 and so on; serials must not
  // repeat under one issuer.
  long serial = 2;

  // Guards the scripts, hooks, log, counters and hold state below, shared by the io thread and the
  // test's threads. Mutable, as const readers lock it too.
  mutable std::mutex mutex;
  mutable std::condition_variable logged;
  std::map<std::pair<std::string, std::string>, Reply> routes;
  std::map<std::string, Reply> ranges;
  std::map<std::string, Reply> favicons;
  std::optional<Reply> version;
  // Shared pointers, so hook_answer() can take a copy under the lock and call it after letting go.
  std::shared_ptr<const Handler> handler, early_handler;
  Logged on_logged;
  bool padding = true;
  std::vector<Request> log;
  std::size_t in_flight = 0, max_in_flight = 0;
  std::uint64_t padding_seed = 0;
  bool holding = false;
  std::uint64_t releases = 0;             // release_answers() calls so far
  // Plain pointers into the frames of waiting sessions. Only the io thread adds to the list or
  // empties it.
  std::vector<asio::steady_timer*> held;  // sessions waiting for release_answers()

  // Atomic because the io thread counts while the test reads them without the mutex.
  std::atomic<std::size_t> connects{0}, trap_connects{0};
  std::uint16_t port = 0, trap_port = 0;
  bool v6_trap = false;

  // Must stay below the mutex and the counters. Members go in reverse order, and destroying io
  // destroys waiting session frames, whose Done still locks the mutex and lowers in_flight.
  asio::io_context io;
  // Declared after io, so they are destroyed while the context they belong to still exists.
  std::optional<tcp::acceptor> main, trap4, trap6;
  std::thread thread;

  void make_certs() {
    // The CA comes first because the leaf below needs its certificate and key for signing.
    ca_key = make_key();
    ca_cert = make_cert(ca_key.get(), "fake web throw-away CA", nullptr, nullptr, {}, 1);
    ca_pem = cert_pem(ca_cert.get());
    leaf_key = make_key();
    Cert leaf = make_cert(leaf_key.get(), "*.test", ca_cert.get(), ca_key.get(),
                          "DNS:*.test,DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:::1", serial++);
    configure(tls, leaf.get());
    SSL_CTX_set_tlsext_servername_callback(tls.native_handle(), &Impl::on_sni);
    // OpenSSL keeps this raw pointer and hands it to on_sni(), so the Impl must not move; FakeWeb
    // holds it through a unique_ptr.
    SSL_CTX_set_tlsext_servername_arg(tls.native_handle(), this);
  }

  // Serves the default context and each minted one. OpenSSL takes its own reference to the leaf
  // and the key, so the caller's Cert may go out of scope afterwards.
  void configure(asio::ssl::context& ctx, X509* leaf) {
    check(SSL_CTX_use_certificate(ctx.native_handle(), leaf) == 1, "use certificate");
    check(SSL_CTX_use_PrivateKey(ctx.native_handle(), leaf_key.get()) == 1, "use key");
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  }

  // Runs on the io thread in the middle of a handshake. Each way out returns OK, so a missing
  // name, an unfit name or a failed minting goes on with the default leaf.
  static int on_sni(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (!name) return SSL_TLSEXT_ERR_OK;
    std::string host = lower(name);
    if (!mintable(host)) return SSL_TLSEXT_ERR_OK;
    try {
      std::lock_guard lock(self->mint_mutex);
      auto& ctx = self->minted[host];
      // Empty on the first use of a name, and again after a failed minting, since the slot is
      // filled only once the context is complete. The next handshake for that name then tries
      // anew.
      if (!ctx) {
        auto fresh = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        Cert leaf = make_cert(self->leaf_key.get(), host, self->ca_cert.get(), self->ca_key.get(), "DNS:" + host,
                              self->serial++);
        self->configure(*fresh, leaf.get());
        ctx = std::move(fresh);
      }
      // Switches this one connection to the minted context; `tls` keeps the default leaf for the
      // others.
      SSL_set_SSL_CTX(ssl, ctx->native_handle());
    } catch (const std::exception&) {
      // The default leaf stays; the client's check decides.
    }
    return SSL_TLSEXT_ERR_OK;
  }

  // Binds every socket and writes the CA file before the thread starts, so a failure is thrown to
  // the constructor's caller. Once it returns, clients can connect at once.
  void listen(const std::string& ca_file) {
    main.emplace(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = main->local_endpoint().port();
    // Reports failure as false with `acc` empty again, leaving the caller to decide whether that
    // trap is required.
    auto open_trap = [&](std::optional<tcp::acceptor>& acc, const char* addr, std::uint16_t want) -> bool {
      try {
        tcp::endpoint ep(asio::ip::make_address(addr), want);
        acc.emplace(io);
        acc->open(ep.protocol());
        acc->set_option(asio::socket_base::reuse_address(true));
        if (ep.protocol() == tcp::v6()) acc->set_option(asio::ip::v6_only(true));
        acc->bind(ep);
        acc->listen();
        return true;
      } catch (const std::system_error&) {
        acc.reset();
        return false;
      }
    };
    // Same port number as the real listener, so a name re-pointed there lands in a trap.
    if (open_trap(trap4, "127.0.0.2", port)) {
      trap_port = port;
    } else {
      check(open_trap(trap4, "127.0.0.2", 0), "trap on 127.0.0.2");
      trap_port = trap4->local_endpoint().port();
    }
    // Optional: on a machine without IPv6 loopback this is false and trap6 stays empty.
    v6_trap = open_trap(trap6, "::1", trap_port);
    if (!ca_file.empty()) {
      std::ofstream out(ca_file, std::ios::binary | std::ios::trunc);
      out << ca_pem;
      // Flushes before checking, so a bad path or a full disk shows here and the file is complete
      // before a client reads it.
      check(static_cast<bool>(out.flush()), "writing the CA file");
    }
    Impl* self = this;
    // The loops are spawned before run() starts, as run() returns at once when it has no work.
    // They hold pointers into the optionals, which must not be emplaced again.
    asio::co_spawn(io, accept_loop(self), asio::detached);
    asio::co_spawn(io, trap_loop(self, &*trap4), asio::detached);
    if (trap6) asio::co_spawn(io, trap_loop(self, &*trap6), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  static awaitable<void> trap_loop(Impl* self, tcp::acceptor* acc) {
    for (;;) {
      auto [ec, sock] = co_await acc->async_accept(kTuple);
      if (ec) {
        // Closing the acceptor ends the wait with this error, which ends the loop. Other errors
        // concern a single accept, so the loop tries again.
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      ++self->trap_connects;
      asio::error_code ignored;
      sock.close(ignored);
    }
  }

  static awaitable<void> accept_loop(Impl* self) {
    for (;;) {
      auto [ec, sock] = co_await self->main->async_accept(kTuple);
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      // Counted on the TCP accept, before TLS, so a client that then rejects the certificate is in
      // the number too.
      ++self->connects;
      // A body spans several TLS records; without this each one after the
      // first waits for the client's delayed acknowledgement.
      asio::error_code ignored;
      sock.set_option(tcp::no_delay(true), ignored);
      // Each connection gets its own coroutine, so a held, slow or silent answer does not keep
      // others from being accepted.
      asio::co_spawn(self->io, session(self, std::move(sock)), asio::detached);
    }
  }

  // Expects the head with its blank line. "GET /range/ABCDE?x=1 HTTP/1.1" has spaces at 3 and 20,
  // giving target "/range/ABCDE?x=1", path "/range/ABCDE" and query "x=1".
  static std::optional<Request> parse(std::string_view head) {
    Request r;
    r.raw = std::string(head);
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    // No space gives npos, a single one makes both searches meet. Either way the line lacks its
    // three parts, and session() drops the connection.
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    size_t pos = eol + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      // An empty line, where end equals pos, closes the headers.
      if (end == std::string_view::npos || end == pos) break;
      std::string_view h = head.substr(pos, end - pos);
      size_t colon = h.find(':');
      if (colon != std::string_view::npos)
        r.headers.emplace_back(std::string(h.substr(0, colon)), trim(h.substr(colon + 1)));
      pos = end + 2;
    }
    std::string host = lower(r.header("host").value_or(""));
    // Brackets are handled first because an IPv6 address has colons of its own: "[::1]:8443"
    // becomes "[::1]", while "site.test:8443" becomes "site.test".
    if (!host.empty() && host[0] == '[') {
      size_t close = host.find(']');
      host = host.substr(0, close == std::string::npos ? host.size() : close + 1);
    } else if (size_t colon = host.find(':'); colon != std::string::npos) {
      host.resize(colon);
    }
    r.host = host;
    return r;
  }

  // Outside the lock: a handler may call back into the fake.
  std::optional<Reply> hook_answer(const std::shared_ptr<const Handler>& slot, const Request& req) {
    std::shared_ptr<const Handler> hook;
    {
      std::lock_guard lock(mutex);
      // This copy keeps the function alive through the call even if handler() or early() replaces
      // it meanwhile.
      hook = slot;
    }
    if (!hook) return std::nullopt;
    return (*hook)(req);
  }

  // Returns a copy of the scripted reply, so a later reset() or route() does not change an answer
  // already under way.
  Reply answer(const Request& req) {
    if (auto r = hook_answer(handler, req)) return std::move(*r);
    std::lock_guard lock(mutex);
    // A route set with a query is found only by the full target.
    for (const std::string& host : {req.host, std::string("*")}) {
      // The host was lower-cased by both route() and parse(); the target is compared byte for
      // byte.
      if (auto it = routes.find({host, req.target}); it != routes.end()) return it->second;
      if (auto it = routes.find({host, req.path}); it != routes.end()) return it->second;
    }
    if (req.path == kFaviconPath) {
      // A query without a domain looks up the empty string and then falls back to "*".
      std::string domain = query_value(req.query, "domain").value_or("");
      if (auto it = favicons.find(domain); it != favicons.end()) return it->second;
      if (auto it = favicons.find("*"); it != favicons.end()) return it->second;
      return status(404, "no such icon");
    }
    if (req.path.rfind(kRangePath, 0) == 0) {
      std::string prefix = req.path.substr(kRangePath.size());
      Reply r;
      if (auto it = ranges.find(prefix); it != ranges.end()) {
        r = it->second;
      } else {
        // An unknown prefix gets an empty list, not the 404 at the end.
        r = bytes({}, "text/plain");
      }
      auto pad = req.header("add-padding");
      if (padding && r.status >= 200 && r.status < 300 && pad && iequals(*pad, "true")) {
        // Ends an unfinished last line, or the first padding line would run into it: "SUFFIX:3"
        // must become "SUFFIX:3\r\n" first.
        if (!r.body.empty() && r.body.back() != '\n') r.body += "\r\n";
        // Adds 16 lines of 39 bytes, 624 in all. The seed runs on between answers: 0 to 15 for the
        // first, 16 to 31 for the next.
        for (int i = 0; i < 16; ++i) r.body += padding_line(padding_seed++);
      }
      return r;
    }
    if (req.path == kVersionPath && version) return *version;
    return status(404, "not found");
  }

  // Answers the release count at the time: a request logged before a release
  // is not held after it.
  std::uint64_t record(Request req) {
    // The hook, the log entry and the count change under one lock, so a thread woken in
    // wait_for_requests() finds them in step.
    std::lock_guard lock(mutex);
    if (on_logged) on_logged(req);
    log.push_back(std::move(req));
    max_in_flight = std::max(max_in_flight, ++in_flight);
    logged.notify_all();
    return releases;
  }

  // Pairs with record(): exactly one call for each recorded request, or in_flight drifts.
  void done() {
    std::lock_guard lock(mutex);
    --in_flight;
  }

  // On the io thread: true when the answer must wait, with `timer` set to wake
  // at release_answers(). A release since the request was logged (`logged_at`)
  // lets it go even when holding is turned on again at once.
  bool hold(asio::steady_timer& timer, std::uint64_t logged_at, bool this_one) {
    std::lock_guard lock(mutex);
    // A request logged at count 4 waits while the count is 4. A release makes it 5, and the
    // request goes even if holding is already on again.
    if (releases != logged_at || (!holding && !this_one)) return false;
    // This time is never reached, so only a cancel wakes the session.
    timer.expires_at(asio::steady_timer::time_point::max());
    held.push_back(&timer);
    return true;
  }

  // A request logged before the release goes; with `keep` holding stays on
  // for the ones logged after it.
  void release(bool keep) {
    {
      std::lock_guard lock(mutex);
      if (!keep) holding = false;
      ++releases;
    }
    // Timers belong to the io thread; a session registers and starts its wait
    // there in one go, so none is missed.
    asio::post(io, [this] {
      std::vector<asio::steady_timer*> woken;
      {
        std::lock_guard lock(mutex);
        woken.swap(held);
      }
      // The list may include a request logged after the release. Its wake-up does no harm, because
      // session() asks hold() again and it is registered anew.
      for (auto* t : woken) t->cancel();
    });
  }

  static std::string head_of(const Reply& r, bool closing) {
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                       (r.reason.empty() ? std::string(phrase(r.status)) : r.reason) + "\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    // Without a length, and with no other framing in its headers, a body ends where the connection
    // does, so such a reply needs `close` as well.
    if (r.content_length) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    if (closing) head += "Connection: close\r\n";
    return head + "\r\n";
  }

  // Serves one connection, its requests strictly one after another. Leaving the coroutine at any
  // point destroys the stream and so closes the socket.
  static awaitable<void> session(Impl* self, tcp::socket sock) {
    asio::ssl::stream<tcp::socket> stream(std::move(sock), self->tls);
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    if (hec) co_return;
    const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    // Lives across requests: a read may bring in bytes beyond the current request, and they belong
    // to the next.
    std::string buf;
    asio::steady_timer timer(self->io);
    for (;;) {
      // Here n counts up to and including the blank line, though buf may hold more. A head that
      // does not fit in 1 MiB comes back as an error.
      auto [ec, n] = co_await asio::async_read_until(stream, asio::dynamic_buffer(buf, 1 << 20), "\r\n\r\n", kTuple);
      if (ec) co_return;
      auto req = parse(std::string_view(buf).substr(0, n));
      buf.erase(0, n);
      if (!req) co_return;
      req->sni = sni ? sni : "";
      size_t length = 0;
      // A missing or non-numeric length counts as 0, so no body is read.
      if (auto cl = req->header("content-length")) length = std::strtoull(cl->c_str(), nullptr, 10);
      // Room for the largest vault upload plus its framing.
      if (length > (32u << 20)) co_return;
      // Asked before 100 Continue goes out, so a client waiting for that may not have sent any
      // body yet.
      std::optional<Reply> early = self->hook_answer(self->early_handler, *req);
      // curl waits a second for this before sending a large body.
      if (buf.size() < length && iequals(req->header("expect").value_or(""), "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [cec, c] = co_await asio::async_write(stream, asio::buffer(kContinue), kTuple);
        if (cec) co_return;
      }
      if (early && early->stall == Stall::hangup) {
        // Cut the client off halfway through its body.
        size_t half = length / 2;
        if (buf.size() < half) {
          auto [rec, got] = co_await asio::async_read(stream, asio::dynamic_buffer(buf, half + (1u << 20)),
                                                      asio::transfer_exactly(half - buf.size()), kTuple);
          if (rec) co_return;
        }
        req->body = buf.substr(0, half);
        // Logged although unanswered, so a test can see the broken upload. done() follows
        // directly, as this path ends before the Done guard exists.
        self->record(std::move(*req));
        self->done();
        co_return;
      }
      if (buf.size() < length) {
        auto [rec, got] = co_await asio::async_read(stream, asio::dynamic_buffer(buf, length + (1u << 20)),
                                                    asio::transfer_exactly(length - buf.size()), kTuple);
        if (rec) co_return;
      }
      req->body = buf.substr(0, length);
      buf.erase(0, length);
      bool closing = iequals(req->header("connection").value_or(""), "close");
      // The reply is chosen before record() moves the request away, so a handler that looks at the
      // log does not find its own request there yet.
      Reply reply = early ? std::move(*early) : self->answer(*req);
      const std::uint64_t logged_at = self->record(std::move(*req));
      // Lowers in_flight on every way out: the end of the loop body, a co_return, or the frame
      // being destroyed while it waits.
      struct Done {
        Impl* impl;
        ~Done() { impl->done(); }
      } done{self};
      closing = closing || reply.close;

      while (self->hold(timer, logged_at, reply.held)) co_await timer.async_wait(kTuple);
      // The delay starts after the hold, so a held reply waits its full delay again from the
      // release.
      if (reply.delay.count() > 0) {
        timer.expires_after(reply.delay);
        co_await timer.async_wait(kTuple);
      }
      // A hang-up from a handler or route comes here, after the whole body was read; one from the
      // early handler has already left above.
      if (reply.stall == Stall::hangup) co_return;
      if (reply.stall == Stall::silent) {
        char sink[4096];
        for (;;) {
          // Reads and discards until the client goes away. The request counts as in flight all
          // that time.
          auto [sec, got] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
          if (sec) co_return;
        }
      }
      std::string head = head_of(reply, closing);
      if (reply.stall == Stall::drip) {
        auto [wec, w] = co_await asio::async_write(stream, asio::buffer(head), kTuple);
        if (wec) co_return;
        for (char c : reply.body) {
          // The wait comes before each byte, so five bytes at 200 ms take about a second after the
          // head.
          timer.expires_after(reply.drip_every);
          co_await timer.async_wait(kTuple);
          auto [dec, d] = co_await asio::async_write(stream, asio::buffer(&c, 1), kTuple);
          if (dec) co_return;
        }
      } else {
        head += reply.body;
        auto [wec, w] = co_await asio::async_write(stream, asio::buffer(head), kTuple);
        if (wec) co_return;
      }
      if (closing) {
        // Sends the TLS close notice, by which a client can tell a finished body from a broken
        // connection.
        co_await stream.async_shutdown(kTuple);
        co_return;
      }
    }
  }

  // The acceptors are closed on the io thread, which uses them. io.stop() makes run() return with
  // sessions still waiting, and the join ensures nothing runs when the Impl is destroyed.
  void stop() {
    asio::post(io, [this] {
      asio::error_code ignored;
      if (main) main->close(ignored);
      if (trap4) trap4->close(ignored);
      if (trap6) trap6->close(ignored);
      io.stop();
    });
    if (thread.joinable()) thread.join();
  }
};

FakeWeb::FakeWeb() : FakeWeb(Options{}) {}

FakeWeb::FakeWeb(Options options) : impl_(std::make_unique<Impl>()) {
  // Certificates come first: listen() writes ca_pem and starts the sessions that use `tls`.
  impl_->make_certs();
  impl_->listen(options.ca_file);
}

FakeWeb::~FakeWeb() { impl_->stop(); }

// The ports are set before the thread starts and not changed afterwards, so they are read without
// a lock.
std::uint16_t FakeWeb::port() const { return impl_->port; }
std::uint16_t FakeWeb::trap_port() const { return impl_->trap_port; }
bool FakeWeb::has_v6_trap() const { return impl_->v6_trap; }
const std::string& FakeWeb::ca_pem() const { return impl_->ca_pem; }

std::string FakeWeb::url(std::string_view host, std::string_view path) const {
  return "https://" + std::string(host) + ":" + std::to_string(impl_->port) + std::string(path);
}

void FakeWeb::handler(Handler fn) {
  std::lock_guard lock(impl_->mutex);
  // An empty function is stored as null, which hook_answer() takes as no answer.
  impl_->handler = fn ? std::make_shared<const Handler>(std::move(fn)) : nullptr;
}

void FakeWeb::early(Handler fn) {
  std::lock_guard lock(impl_->mutex);
  impl_->early_handler = fn ? std::make_shared<const Handler>(std::move(fn)) : nullptr;
}

void FakeWeb::on_logged(Logged fn) {
  std::lock_guard lock(impl_->mutex);
  impl_->on_logged = std::move(fn);
}

void FakeWeb::route(std::string host, std::string target, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  // Lower-cased to match the host from parse(). A second route for the same host and target
  // replaces the first.
  impl_->routes[{host == "*" ? host : lower(host), std::move(target)}] = std::move(reply);
}

void FakeWeb::range(std::string prefix, std::string body) {
  range_reply(std::move(prefix), bytes(std::move(body), "text/plain"));
}

void FakeWeb::range_reply(std::string prefix, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->ranges[std::move(prefix)] = std::move(reply);
}

void FakeWeb::honour_padding(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->padding = on;
}

void FakeWeb::version(std::string text) { version_reply(bytes(std::move(text), "text/plain")); }

void FakeWeb::version_reply(Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->version = std::move(reply);
}

void FakeWeb::favicon_service(std::string domain, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  // The domain is kept as given, so its case must match the decoded query.
  impl_->favicons[std::move(domain)] = std::move(reply);
}

// Leaves the hooks, the hold state, the connect counts and the padding seed as they are.
void FakeWeb::reset() {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.clear();
  impl_->ranges.clear();
  impl_->favicons.clear();
  impl_->version.reset();
  impl_->padding = true;
  impl_->log.clear();
  // Starts from the requests still open, not from zero: with two unanswered, the maximum reads 2.
  impl_->max_in_flight = impl_->in_flight;
}

void FakeWeb::hold_answers() {
  std::lock_guard lock(impl_->mutex);
  // Catches requests that have yet to reach hold(); one already past it is answered.
  impl_->holding = true;
}

void FakeWeb::release_answers() { impl_->release(false); }
void FakeWeb::release_logged() { impl_->release(true); }

std::vector<Request> FakeWeb::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

bool FakeWeb::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The condition is tested under the lock before waiting and at each wake-up, so enough earlier
  // requests return true at once.
  return impl_->logged.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

void FakeWeb::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
  impl_->max_in_flight = impl_->in_flight;
}

std::size_t FakeWeb::connects() const { return impl_->connects; }
std::size_t FakeWeb::trap_connects() const { return impl_->trap_connects; }

std::size_t FakeWeb::max_in_flight() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->max_in_flight;
}

}  // namespace fake_web
