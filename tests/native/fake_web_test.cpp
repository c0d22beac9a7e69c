// The loopback web the fetcher tests stand on: a client trusting only its CA
// reaches every kind of answer, the log holds the bytes sent, traps count.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "fakes/fake_web.hpp"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// What one client connection saw. A failed connect or certificate check leaves tls_ok false; a run
// stopped by its time limit or by `enough` leaves ended false. The bytes are the decrypted answer
// as received so far, head and body together.
struct Exchange {
  bool tls_ok = false;
  bool ended = false;  // the server closed the connection
  std::string bytes;
  // In "HTTP/1.1 503 Service Unavailable" the code is the three characters at offset 9. An answer
  // too short to hold it gives 0, so stoi, which throws on text without digits, is not reached for
  // an empty one.
  int status() const { return bytes.size() > 12 ? std::stoi(bytes.substr(9, 3)) : 0; }
  std::string body() const {
    // The body is whatever follows the first blank line, unchecked against any Content-Length. A
    // head that never ended gives an empty body.
    size_t at = bytes.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : bytes.substr(at + 4);
  }
  // The + 2 keeps the CRLF of the last header line, so tests can search for a whole line together
  // with its ending.
  std::string head() const { return bytes.substr(0, bytes.find("\r\n\r\n") + 2); }
};

// Sends `request` as is over TLS to the fake, naming `host` by SNI and checking
// the certificate against it; collects the answer until close or `limit`, or
// until `enough` holds when given.
Exchange exchange(const fake_web::FakeWeb& web, const std::string& host, const std::string& request,
                  std::chrono::milliseconds limit = 5s, const std::function<bool()>& enough = nullptr) {
  // Nothing moves until run_for below, and the handlers run only inside it, on this thread. That
  // is why they may capture the locals by reference: handlers still pending on return are
  // destroyed with io, not called.
  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.add_certificate_authority(asio::buffer(web.ca_pem()));
  ctx.set_verify_mode(asio::ssl::verify_peer);
  asio::ssl::stream<tcp::socket> s(io, ctx);
  // SNI tells the fake which name is wanted; SSL_set1_host makes verification compare the
  // certificate with that name. Without the second call any certificate signed by this CA would
  // pass, whatever its name.
  SSL_set_tlsext_host_name(s.native_handle(), host.c_str());
  SSL_set1_host(s.native_handle(), host.c_str());
  Exchange r;
  char buf[4096];
  // Starts the next read from within the handler of the last one, so there is one read pending at
  // a time and buf can be reused. It is a std::function because the lambda has to call itself.
  std::function<void()> read_more = [&] {
    s.async_read_some(asio::buffer(buf), [&](const asio::error_code& ec, size_t n) {
      // Appended before the error is looked at, so bytes that arrive together with it are kept.
      r.bytes.append(buf, n);
      if (ec) {
        r.ended = true;
        return;
      }
      read_more();
    });
  };
  // Connect, handshake, write and read each start from the handler of the step before. A step that
  // fails starts nothing new, so io runs out of work and run_for returns early instead of waiting
  // out the limit.
  s.next_layer().async_connect({asio::ip::make_address("127.0.0.1"), web.port()}, [&](const asio::error_code& ec) {
    if (ec) return;
    s.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& hec) {
      if (hec) return;
      r.tls_ok = true;
      asio::async_write(s, asio::buffer(request), [&](const asio::error_code& wec, size_t) {
        if (!wec) read_more();
      });
    });
  });
  if (!enough) {
    io.run_for(limit);
    return r;
  }
  // Runs in slices of 5 ms because `enough` may depend on another thread, which does not wake io.
  // stopped() turns true once no work is left, so a closed connection ends the loop too.
  for (const auto end = std::chrono::steady_clock::now() + limit;
       !enough() && !io.stopped() && std::chrono::steady_clock::now() < end;)
    io.run_for(5ms);
  return r;
}

// `extra` must be whole header lines, each with its own CRLF, because the blank line that ends the
// head follows directly. "Connection: close" has the server end the connection, which lets
// exchange return before its limit.
std::string get(const std::string& host, const std::string& target, const std::string& extra = {}) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + ":443\r\nConnection: close\r\n" + extra + "\r\n";
}

// Polls for up to 3 s. The last call after the loop gives a condition that came true during the
// final sleep one more chance.
template <class F>
bool eventually(F f) {
  for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

}  // namespace

TEST(FakeWeb, AnswersEveryScriptedRouteOverVerifiedTls) {
  fake_web::FakeWeb web;
  // Built by length, 8 + 4 bytes, because the second literal is all NULs and would be empty if
  // read as a C string. It shows that a binary body arrives unchanged.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\0", 4);
  web.route("site.test", "/", fake_web::html("<link rel=icon href=/i.png>"));
  web.route("site.test", "/i.png", fake_web::bytes(png, "image/png"));
  web.route("site.test", "/moved", fake_web::redirect(301, "https://other.test/"));
  web.route("*", "/busy", fake_web::status(503, "later"));
  // The query is part of the route: "/q?x=1" is answered below while plain "/q" gets 404.
  web.route("site.test", "/q?x=1", fake_web::html("with query"));
  // Looked up by the decoded `domain` parameter, so "site%2Etest" also gives SITE. A domain
  // without an entry of its own, such as elsewhere.test, falls back to "*".
  web.favicon_service("site.test", fake_web::bytes("SITE", "image/png"));
  web.favicon_service("*", fake_web::bytes("GLOBE", "image/png"));
  // A prefix with no entry still answers 200 with an empty body, as the 00000 case shows;
  // range_reply replaces the whole answer, status included.
  web.range("ABCDE", "0018A45C4D1DEF81644B54AB7F969B88D65:3\r\n");
  web.range_reply("FFFFF", fake_web::status(503));
  web.version("0.2.0\n");

  struct Case {
    const char* host;
    const char* target;
    int status;
    std::string body;
    const char* header;  // a line the head must hold, or ""
  } cases[] = {
      {"site.test", "/", 200, "<link rel=icon href=/i.png>", "Content-Type: text/html; charset=utf-8\r\n"},
      {"site.test", "/i.png", 200, png, "Content-Type: image/png\r\n"},
      {"site.test", "/moved", 301, "", "Location: https://other.test/\r\n"},
      {"any.test", "/busy", 503, "later", "HTTP/1.1 503 Service Unavailable\r\n"},
      {"site.test", "/q?x=1", 200, "with query", ""},
      {"site.test", "/q", 404, "not found", "HTTP/1.1 404 Not Found\r\n"},
      {"other.test", "/", 404, "not found", ""},
      {"icons.test", "/s2/favicons?domain=site.test&sz=256", 200, "SITE", ""},
      {"icons.test", "/s2/favicons?domain=elsewhere.test&sz=256", 200, "GLOBE", ""},
      {"icons.test", "/s2/favicons?domain=site%2Etest&sz=256", 200, "SITE", ""},
      {"range.test", "/range/ABCDE", 200, "0018A45C4D1DEF81644B54AB7F969B88D65:3\r\n", "Content-Type: text/plain\r\n"},
      {"range.test", "/range/00000", 200, "", ""},
      {"range.test", "/range/FFFFF", 503, "", ""},
      {"repo.test", "/kelvo/rpm-repo/latest-version.txt", 200, "0.2.0\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + c.target);
    Exchange r = exchange(web, c.host, get(c.host, c.target));
    ASSERT_TRUE(r.tls_ok);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.body(), c.body);
    // An empty header is found at position 0, so rows with "" put no condition on the head.
    EXPECT_NE(r.head().find(c.header), std::string::npos) << r.head();
  }
  // One entry per case: requests that ended in 404 or 503 are logged like the others.
  EXPECT_EQ(web.requests().size(), std::size(cases));
}

TEST(FakeWeb, PaddingIsAddedOnlyWhenAskedAndHonoured) {
  fake_web::FakeWeb web;
  const std::string line = "0018A45C4D1DEF81644B54AB7F969B88D65:3\r\n";
  web.range("ABCDE", line);
  // Counts padding lines: 35 hex digits, ":0" and the "\r" that getline leaves make 38 characters.
  // The real line is 38 long as well but ends in ":3\r", so it does not count.
  auto lines = [](const std::string& body, const std::string& suffix) {
    std::istringstream in(body);
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l.size() == 38 && l.ends_with(suffix);
    return n;
  };
  Exchange padded = exchange(web, "range.test", get("range.test", "/range/ABCDE", "Add-Padding: true\r\n"));
  // The real line has to come first and unchanged; the number of padding lines after it is left
  // open.
  EXPECT_TRUE(padded.body().starts_with(line));
  EXPECT_GT(lines(padded.body(), ":0\r"), 0);
  Exchange plain = exchange(web, "range.test", get("range.test", "/range/ABCDE"));
  EXPECT_EQ(plain.body(), line);
  web.honour_padding(false);
  Exchange ignored = exchange(web, "range.test", get("range.test", "/range/ABCDE", "Add-Padding: true\r\n"));
  EXPECT_EQ(ignored.body(), line);
}

TEST(FakeWeb, LogsTheRawRequestAndKeepsConnectionsAlive) {
  fake_web::FakeWeb web;
  web.route("*", "/", fake_web::html("x"));
  // The raw log must keep this spelling byte for byte, while the parsed fields are normalized:
  // host "Site.Test:8443" becomes "site.test", and the blanks around "spaced" go. The query stays
  // undecoded, "a=%41".
  const std::string first =
      "GET /?a=%41 HTTP/1.1\r\nHost: Site.Test:8443\r\nadd-padding: true\r\nX-Odd:  spaced \r\n\r\n";
  const std::string second = "POST /form HTTP/1.1\r\nHost: site.test\r\nContent-Length: 5\r\nConnection: close\r\n\r\n";
  // Both requests and the body go out in one write, so the fake has to find where the first ends
  // and go on with the rest. The close header in the second request is what ends the connection.
  Exchange r = exchange(web, "site.test", first + second + "hello");
  ASSERT_TRUE(r.tls_ok);
  EXPECT_TRUE(r.ended);
  ASSERT_TRUE(web.wait_for_requests(2, 1s));
  auto log = web.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].raw, first);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/?a=%41");
  EXPECT_EQ(log[0].path, "/");
  EXPECT_EQ(log[0].query, "a=%41");
  EXPECT_EQ(log[0].host, "site.test");
  EXPECT_EQ(log[0].sni, "site.test");
  // Header names match in any case, in both directions: sent as "add-padding" and asked for as
  // "Add-Padding", then "X-Odd" asked for as "x-odd".
  EXPECT_EQ(log[0].header("Add-Padding"), "true");
  EXPECT_EQ(log[0].header("x-odd"), "spaced");
  // The raw text stops at the blank line; the five body bytes are kept apart in `body`.
  EXPECT_EQ(log[1].raw, second);
  EXPECT_EQ(log[1].body, "hello");
  EXPECT_EQ(web.connects(), 1u);
  web.clear_requests();
  EXPECT_TRUE(web.requests().empty());
}

TEST(FakeWeb, WritesTheCaFileAndMintsALeafPerName) {
  // The process id keeps test processes running side by side from sharing one file.
  auto path = std::filesystem::temp_directory_path() / ("fake_web_ca_" + std::to_string(::getpid()) + ".pem");
  {
    fake_web::FakeWeb web({path.string()});
    // Read right after construction, so the file must be complete by the time the constructor
    // returns.
    std::ifstream in(path);
    std::string pem((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(pem, web.ca_pem());
    EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));
    for (const char* host : {"a.test", "deep.sub.site.test", "localhost"}) {
      SCOPED_TRACE(host);
      // No routes are set, so 404 is the expected answer, and it proves the handshake passed: a
      // refused certificate would leave the status at 0.
      EXPECT_EQ(exchange(web, host, get(host, "/")).status(), 404);
    }
    // Another CA is not trusted by the client.
    fake_web::FakeWeb stranger;
    // Set up by hand because exchange trusts the CA of the web it talks to. No host name is set
    // for verification, so a mismatched name cannot be what makes this handshake fail.
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.add_certificate_authority(asio::buffer(stranger.ca_pem()));
    ctx.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<tcp::socket> s(io, ctx);
    SSL_set_tlsext_host_name(s.native_handle(), "a.test");
    s.next_layer().connect({asio::ip::make_address("127.0.0.1"), web.port()});
    asio::error_code ec;
    s.handshake(asio::ssl::stream_base::client, ec);
    EXPECT_TRUE(ec);
  }
  std::filesystem::remove(path);
}

TEST(FakeWeb, StallsHoldDripOrDropTheAnswer) {
  fake_web::FakeWeb web;
  web.route("*", "/silent", fake_web::silent());
  fake_web::Reply hangup;
  hangup.stall = fake_web::Stall::hangup;
  web.route("*", "/hangup", hangup);
  web.route("*", "/drip", fake_web::drip("abcd", 10ms));
  // The silent one stays open while the fake, once it has logged it, serves
  // the other two on the same thread: an answer it owed would be out by then.
  // A time limit alone let a loaded machine end it before it was even sent.
  std::atomic<bool> others_done{false};
  // Written by the thread below and read only after its join, so it needs no lock.
  Exchange held;
  std::thread silent(
      [&] { held = exchange(web, "a.test", get("a.test", "/silent"), 60s, [&] { return others_done.load(); }); });
  // Kept and asserted after the join: an ASSERT returning from here would destroy a joinable
  // std::thread, which terminates the process.
  const bool logged = web.wait_for_requests(1, 30s);
  Exchange dripped = exchange(web, "a.test", get("a.test", "/drip"));
  Exchange dropped = exchange(web, "a.test", get("a.test", "/hangup"));
  others_done = true;
  silent.join();
  ASSERT_TRUE(logged);
  EXPECT_TRUE(held.tls_ok);
  EXPECT_TRUE(held.bytes.empty());
  EXPECT_FALSE(held.ended);
  EXPECT_EQ(dripped.status(), 200);
  EXPECT_EQ(dripped.body(), "abcd");
  EXPECT_TRUE(dropped.tls_ok);
  EXPECT_TRUE(dropped.ended);
  EXPECT_TRUE(dropped.bytes.empty());
  // The dropped and the silent requests are logged too, although neither got a byte back.
  EXPECT_EQ(web.requests().size(), 3u);
}

TEST(FakeWeb, CountsRequestsAnsweredAtOnce) {
  fake_web::FakeWeb web;
  web.route("*", "/", fake_web::html("ok"));
  // Held answers: all three are in flight together however slow the handshakes.
  web.hold_answers();
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i)
    clients.emplace_back([&] { EXPECT_EQ(exchange(web, "a.test", get("a.test", "/")).status(), 200); });
  const bool three = web.wait_for_requests(3, 30s);
  // Released whether or not all three arrived, so the joins are not left waiting on held answers.
  web.release_answers();
  for (auto& t : clients) t.join();
  EXPECT_TRUE(three);
  // This is the highest number reached, not the current one, so it still reads 3 after every
  // client has been answered.
  EXPECT_EQ(web.max_in_flight(), 3u);
  // Released, answers go out at once again.
  EXPECT_EQ(exchange(web, "a.test", get("a.test", "/")).status(), 200);
}

TEST(FakeWeb, HoldingAgainRightAfterAReleaseHoldsOnlyLaterRequests) {
  // Two ways to let the waiting answers go while later ones are held. In the first, holding is
  // switched on again at once, possibly before the waiting answer is out, and must not catch it
  // again.
  const std::pair<const char*, std::function<void(fake_web::FakeWeb&)>> releases[] = {
      {"release, then hold",
       [](fake_web::FakeWeb& w) {
         w.release_answers();
         w.hold_answers();
       }},
      {"release the logged ones", [](fake_web::FakeWeb& w) { w.release_logged(); }},
  };
  for (const auto& [name, release_first] : releases) {
    SCOPED_TRACE(name);
    fake_web::FakeWeb web;
    web.route("*", "/", fake_web::html("ok"));
    web.hold_answers();
    std::thread first([&] { EXPECT_EQ(exchange(web, "a.test", get("a.test", "/")).status(), 200); });
    ASSERT_TRUE(web.wait_for_requests(1, 30s));
    release_first(web);
    first.join();  // answered although holding is on again
    std::atomic<bool> answered{false};
    std::thread second([&] {
      EXPECT_EQ(exchange(web, "a.test", get("a.test", "/")).status(), 200);
      answered = true;
    });
    ASSERT_TRUE(web.wait_for_requests(2, 30s));
    // The second request is already logged, so only the hold keeps it from being answered.
    EXPECT_FALSE(answered);
    web.release_answers();
    second.join();
    EXPECT_TRUE(answered);
  }
}

TEST(FakeWeb, TrapsCountConnectsAndAnswerNothing) {
  fake_web::FakeWeb web;
  EXPECT_EQ(web.trap_connects(), 0u);
  // The traps share the port number of the real listener and differ from it only by address.
  EXPECT_EQ(web.trap_port(), web.port());
  asio::io_context io;
  std::size_t expected = 0;
  for (const char* addr : {"127.0.0.2", "::1"}) {
    // Skipped where the fake has no IPv6 trap, so `expected` ends at 1 or 2.
    if (std::string(addr) == "::1" && !web.has_v6_trap()) continue;
    tcp::socket s(io);
    s.connect({asio::ip::make_address(addr), web.trap_port()});
    ++expected;
    char c;
    asio::error_code ec;
    // Blocks until the trap acts; eof means it closed the connection without sending a byte.
    s.read_some(asio::buffer(&c, 1), ec);
    EXPECT_EQ(ec, asio::error::eof) << addr;
  }
  // Polled, so the check does not rely on the count being current the moment the client sees the
  // close. Trap connects are counted apart from web.connects(), which stays 0.
  EXPECT_TRUE(eventually([&] { return web.trap_connects() == expected; }));
  EXPECT_EQ(web.connects(), 0u);
  EXPECT_TRUE(web.requests().empty());
}
