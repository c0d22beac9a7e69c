#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "favicon/fetch.hpp"
#include "test_values.hpp"

namespace {

using kelvo::IpAddress;
using kelvo::NetEnv;
using kelvo::favicon::FetchOptions;
using kelvo::favicon::get_following_redirects;
using kelvo::favicon::Response;
using kelvo::favicon::Target;

using test::ip;

// Scripted answers by URL; records every request the walker sends and the
// addresses it pinned for it.
struct FakeWeb {
  std::map<std::string, Response> pages;
  std::map<std::string, std::vector<std::vector<std::string>>> dns;  // host -> answers, one per lookup
  std::map<std::string, int> lookups;
  std::vector<std::string> requested;
  std::vector<std::vector<IpAddress>> pinned;
  NetEnv env;

  void redirect(const std::string& from, const std::string& to, long status = 302) {
    Response r;
    r.status = status;
    r.has_location = true;
    r.location = to;
    pages[from] = r;
  }
  void page(const std::string& url, long status, std::string body = "ok") {
    Response r;
    r.status = status;
    r.body = std::move(body);
    pages[url] = r;
  }

  FetchOptions options() {
    FetchOptions o;
    o.env = &env;
    o.resolve = [this](const std::string& host, int) -> kelvo::Result<std::vector<IpAddress>> {
      auto it = dns.find(host);
      if (it == dns.end()) return kelvo::err("not found");
      auto& seq = it->second;
      int n = lookups[host]++;
      const auto& answer = seq[std::min<std::size_t>(n, seq.size() - 1)];
      std::vector<IpAddress> out;
      for (auto& a : answer) out.push_back(ip(a.c_str()));
      return out;
    };
    o.transport = [this](Target& t, std::size_t, const std::atomic<bool>*) -> kelvo::Result<Response> {
      auto url = kelvo::curl_url_part(t.url.get(), CURLUPART_URL).value();
      requested.push_back(url);
      pinned.push_back(t.addresses);
      auto it = pages.find(url);
      if (it == pages.end()) {
        Response r;
        r.status = 404;
        return r;
      }
      return it->second;
    };
    return o;
  }
};

TEST(FaviconFetch, RedirectBudget) {
  // Five redirects and a 200: six requests, success.
  FakeWeb web;
  web.dns["a.test"] = {{"93.184.216.34"}};
  for (int i = 0; i < 5; ++i) web.redirect("https://a.test/" + std::to_string(i), "/" + std::to_string(i + 1));
  web.page("https://a.test/5", 200, "icon");
  auto ok = get_following_redirects("https://a.test/0", 100, web.options());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->response.body, "icon");
  EXPECT_EQ(ok->url, "https://a.test/5");
  EXPECT_EQ(web.requested.size(), 6u);

  // A sixth redirect is one too many; without a location it says so instead.
  web.redirect("https://a.test/5", "/6");
  web.requested.clear();
  auto many = get_following_redirects("https://a.test/0", 100, web.options());
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), "too many redirects");
  EXPECT_EQ(web.requested.size(), 6u);
  web.pages["https://a.test/5"].has_location = false;
  EXPECT_EQ(get_following_redirects("https://a.test/0", 100, web.options()).error(), "redirect without location");
}

TEST(FaviconFetch, RedirectsResolveAsReferences) {
  FakeWeb web;
  web.dns["a.test"] = {{"93.184.216.34"}};
  web.dns["b.test"] = {{"93.184.216.35"}};
  web.redirect("https://a.test/x/y", "z");
  web.redirect("https://a.test/x/z", "//b.test/w", 301);
  web.redirect("https://b.test/w", "https://a.test/end?q=1", 308);
  web.page("https://a.test/end?q=1", 200);
  auto ok = get_following_redirects("https://a.test/x/y", 100, web.options());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(web.requested, (std::vector<std::string>{"https://a.test/x/y", "https://a.test/x/z", "https://b.test/w",
                                                     "https://a.test/end?q=1"}));
}

TEST(FaviconFetch, StatusAndLocationFailures) {
  FakeWeb web;
  web.dns["a.test"] = {{"93.184.216.34"}};
  web.page("https://a.test/missing", 404);
  web.page("https://a.test/odd", 299 + 300);
  Response not_modified;
  not_modified.status = 304;
  web.pages["https://a.test/304"] = not_modified;
  web.redirect("https://a.test/bytes", "/caf\xc3\xa9");
  web.redirect("https://a.test/ctl", "/a\r\nb");
  // A tab is a byte the location may hold; the URL parser then judges it.
  web.redirect("https://a.test/tab", "/t\tab");
  web.redirect("https://a.test/bad", "https://[::1/");
  struct Case {
    const char* url;
    const char* error;
  };
  for (auto c : {Case{"https://a.test/missing", "status 404 Not Found"},
                 Case{"https://a.test/odd", "status 599 <unknown status code>"},
                 Case{"https://a.test/304", "redirect without location"},
                 Case{"https://a.test/bytes", "redirect without location"},
                 Case{"https://a.test/ctl", "redirect without location"}}) {
    auto r = get_following_redirects(c.url, 100, web.options());
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
  auto bad = get_following_redirects("https://a.test/bad", 100, web.options());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error(), "blocked target");
  auto tab = get_following_redirects("https://a.test/tab", 100, web.options());
  ASSERT_FALSE(tab);
  EXPECT_NE(tab.error(), "redirect without location");
}

TEST(FaviconFetch, CancelledWalkSendsNothing) {
  FakeWeb web;
  web.dns["a.test"] = {{"93.184.216.34"}};
  web.page("https://a.test/", 200);
  std::atomic<bool> cancel{true};
  auto o = web.options();
  o.cancel = &cancel;
  auto r = get_following_redirects("https://a.test/", 100, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_TRUE(web.requested.empty());
}

// Every hop is checked again before it is sent: a redirect to plain HTTP, to
// a blocked literal, to a name answering privately, or to a name that has
// rebound since it was first vetted, ends the walk with no request for it.
TEST(FaviconFetch, RedirectToBlockedTargetRefused) {
  const char* targets[] = {"http://a.test/plain",       "https://127.0.0.1/",        "https://2130706433/",
                           "https://[::ffff:7f00:1]/",  "https://10.0.0.5/",         "https://private.test/",
                           "https://rebind.test/again", "https://[64:ff9b::a00:5]/", "https://localhost/"};
  for (const char* to : targets) {
    FakeWeb web;
    web.dns["a.test"] = {{"93.184.216.34"}};
    web.dns["private.test"] = {{"93.184.216.34", "10.0.0.5"}};
    web.dns["localhost"] = {{"127.0.0.1"}};
    web.dns["rebind.test"] = {{"93.184.216.36"}, {"127.0.0.2"}};
    web.redirect("https://rebind.test/", to);
    web.redirect("https://a.test/", "https://rebind.test/");
    auto r = get_following_redirects("https://a.test/", 100, web.options());
    ASSERT_FALSE(r) << to;
    EXPECT_EQ(r.error(), "blocked target") << to;
    EXPECT_EQ(web.requested, (std::vector<std::string>{"https://a.test/", "https://rebind.test/"})) << to;
    // What was sent went to the addresses vetted for it.
    EXPECT_EQ(web.pinned[1], std::vector<IpAddress>{ip("93.184.216.36")}) << to;
  }
}

// A loopback listener counting the connections it accepts, closing each.
struct Listener {
  int fd = -1;
  int port = 0;
  std::atomic<int> accepted{0};
  std::atomic<bool> stop{false};
  std::thread worker;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 8), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    worker = std::thread([this] {
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          int c = accept(fd, nullptr, nullptr);
          if (c >= 0) {
            ++accepted;
            close(c);
          }
        }
      }
    });
  }
  ~Listener() {
    stop = true;
    worker.join();
    close(fd);
  }
};

Target loopback_target(const std::string& host, int port) {
  Target t;
  t.url = kelvo::curl_parse_url("https://" + host + ":" + std::to_string(port) + "/").value();
  t.host = host;
  t.port = port;
  t.addresses = {ip("127.0.0.1")};
  return t;
}

// The transport pins the name to the vetted address and connects only where
// the guard allows: without the exemption nothing reaches the listener.
TEST(FaviconFetch, TransportConnectsOnlyWhereAllowed) {
  Listener server;
  NetEnv closed;
  auto t1 = loopback_target("pinned.test", server.port);
  auto refused = kelvo::favicon::curl_transport(t1, 100, nullptr, closed);
  EXPECT_FALSE(refused);
  EXPECT_EQ(server.accepted.load(), 0);

  // ".test" names never resolve: the connect below comes from the pin.
  NetEnv open;
  open.allowed = {{ip("127.0.0.1"), server.port}};
  auto t2 = loopback_target("pinned.test", server.port);
  auto tls = kelvo::favicon::curl_transport(t2, 100, nullptr, open);
  EXPECT_FALSE(tls);  // the listener speaks no TLS
  EXPECT_EQ(server.accepted.load(), 1);

  // A vetted address list that does not hold the real answer: no connect.
  auto t3 = loopback_target("pinned.test", server.port);
  t3.addresses = {ip("93.184.216.34")};
  auto r3 = kelvo::favicon::curl_transport(t3, 100, nullptr, open);
  EXPECT_FALSE(r3);
  EXPECT_EQ(server.accepted.load(), 1);
}

TEST(FaviconFetch, PlainHttpNeverLeavesTheMachine) {
  Listener server;
  NetEnv open;
  open.allowed = {{ip("127.0.0.1"), server.port}};
  FetchOptions o;
  o.env = &open;
  auto r = get_following_redirects("http://127.0.0.1:" + std::to_string(server.port) + "/", 100, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "blocked target");
  EXPECT_EQ(server.accepted.load(), 0);
}

}  // namespace
