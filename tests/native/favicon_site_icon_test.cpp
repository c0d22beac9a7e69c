// The icon search end to end over the real transport, against the scripted
// HTTPS web on loopback: which URLs are asked, in which order, and what is
// never asked at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "fakes/fake_web.hpp"
#include "favicon/candidates.hpp"
#include "favicon/site_icon.hpp"
#include "process.hpp"

namespace {

using namespace std::chrono_literals;
using fake_web::Reply;
using kelvo::IpAddress;
using kelvo::favicon::FetchOptions;

const std::string kSiteIconPng = std::string("\x89PNG\r\n\x1a\n", 8) + "site icon";
const std::string kGlobe = std::string("\x89PNG\r\n\x1a\n", 8) + "generic globe";

// Names the tests resolve themselves: each lookup takes the next answer of
// its list (the last one repeats); unknown names do not resolve.
struct Dns {
  std::mutex m;
  std::map<std::string, std::vector<std::vector<std::string>>> answers;
  std::map<std::string, int> asked;
  std::chrono::milliseconds stall{0};
};

kelvo::favicon::Resolver resolver_of(std::shared_ptr<Dns> dns) {
  return [dns](const std::string& host, int) -> kelvo::Result<std::vector<IpAddress>> {
    std::chrono::milliseconds stall;
    std::vector<std::string> answer;
    {
      std::lock_guard lock(dns->m);
      stall = dns->stall;
      int n = dns->asked[host]++;
      auto it = dns->answers.find(host);
      if (it != dns->answers.end()) answer = it->second[std::min<std::size_t>(n, it->second.size() - 1)];
    }
    if (stall.count() > 0) std::this_thread::sleep_for(stall);
    if (answer.empty()) return kelvo::err("Name or service not known");
    std::vector<IpAddress> out;
    for (auto& a : answer) out.push_back(kelvo::parse_ip(a).value());
    return out;
  };
}

class SiteIcon : public ::testing::Test {
 protected:
  static inline fake_web::FakeWeb* web = nullptr;
  static inline std::string ca_file;

  static void SetUpTestSuite() {
    ca_file =
        (std::filesystem::temp_directory_path() / ("kelvo-icon-ca-" + std::to_string(getpid()) + ".pem")).string();
    web = new fake_web::FakeWeb(fake_web::FakeWeb::Options{ca_file});
  }
  static void TearDownTestSuite() {
    delete web;
    std::filesystem::remove(ca_file);
  }

  void SetUp() override {
    web->reset();
    const int port = web->port();
    env.trust_file = ca_file;
    env.allowed = {{kelvo::parse_ip("127.0.0.1").value(), port}};
    env.icon_service_url = "https://icons.test:" + std::to_string(port);
    for (const char* host : {"site.test", "other.test", "icons.test"})
      env.resolve.push_back({host, port, kelvo::parse_ip("127.0.0.1").value()});
  }

  std::string site(std::string_view host = "site.test") const {
    return std::string(host) + ":" + std::to_string(web->port());
  }
  std::string url(std::string_view host, std::string_view path) const { return web->url(host, path); }

  FetchOptions options() {
    FetchOptions o;
    o.env = &env;
    o.resolve = resolver_of(dns);
    return o;
  }

  std::optional<std::string> call(std::string_view domain,
                                  std::chrono::milliseconds limit = kelvo::favicon::kCallLimit) {
    return kelvo::favicon::fetch_favicon(domain, {mu, digest}, options(), limit);
  }

  // "host/target" of every request the fake received, in order.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto& r : web->requests()) out.push_back(r.host + r.target);
    return out;
  }
  std::vector<std::string> asked_on(std::string_view host) const {
    std::vector<std::string> out;
    for (const auto& r : web->requests())
      if (r.host == host) out.push_back(r.target);
    return out;
  }

  kelvo::NetEnv env;
  std::shared_ptr<Dns> dns = std::make_shared<Dns>();
  std::mutex mu;
  std::optional<kelvo::favicon::Digest> digest;
};

std::string png_url(const std::string& bytes = kSiteIconPng) { return kelvo::favicon::to_data_url("image/png", bytes); }

TEST_F(SiteIcon, BlankDomainAsksNothing) {
  for (const char* d : {"", "   ", "\t\n "}) EXPECT_EQ(call(d), std::nullopt);
  EXPECT_TRUE(web->requests().empty());
  EXPECT_EQ(web->connects(), 0u);
}

TEST_F(SiteIcon, PageIconsTriedByKindThenSizeThenPageOrder) {
  web->route("site.test", "/", fake_web::html(R"(<html><head>
    <link rel="icon" sizes="16x16" href="/small.png">
    <link rel="icon" sizes="32x32" href="/a32.png">
    <link rel="icon" sizes="16x16 64x64" href="/b64.png">
    <link rel="apple-touch-icon" href="/apple.png">
    <link rel="shortcut icon" sizes="32x32" href="/c32.png">
    </head><body></body></html>)"));
  // Only the last one is an image: every other is tried first.
  web->route("site.test", "/small.png", fake_web::bytes(kSiteIconPng, "image/png"));
  EXPECT_EQ(call(site()), png_url());
  EXPECT_EQ(asked_on("site.test"),
            (std::vector<std::string>{"/", "/apple.png", "/b64.png", "/a32.png", "/c32.png", "/small.png"}));
}

TEST_F(SiteIcon, WellKnownFilesFollowInOrderAndRepeatsAreSkipped) {
  web->route("site.test", "/", fake_web::html(R"(<link rel=icon href="/favicon.ico">)"));
  web->route("site.test", "/favicon.ico", fake_web::html("<html>not found, nicely</html>"));
  EXPECT_EQ(call(site()), std::nullopt);
  EXPECT_EQ(asked_on("site.test"), (std::vector<std::string>{"/", "/favicon.ico", "/apple-touch-icon.png",
                                                             "/apple-touch-icon-precomposed.png"}));
}

TEST_F(SiteIcon, ServedTypeIsIgnoredBytesDecide) {
  web->route("site.test", "/", fake_web::html(R"(<link rel=icon href="/err.png"><link rel=icon href="/i.png">)"));
  web->route("site.test", "/err.png", fake_web::html("<!doctype html><p>error</p>"));
  web->route("site.test", "/i.png", fake_web::bytes(kSiteIconPng, "text/plain"));
  EXPECT_EQ(call(site()), png_url());
}

TEST_F(SiteIcon, UpperCaseHtmlTypeIsNotAPage) {
  web->route("site.test", "/", fake_web::bytes(R"(<link rel=icon href="/linked.png">)", "TEXT/HTML"));
  web->route("site.test", "/linked.png", fake_web::bytes(kSiteIconPng, "image/png"));
  EXPECT_EQ(call(site()), std::nullopt);
  EXPECT_EQ(asked_on("site.test"), (std::vector<std::string>{"/", "/apple-touch-icon.png",
                                                             "/apple-touch-icon-precomposed.png", "/favicon.ico"}));
}

TEST_F(SiteIcon, ContentTypeRule) {
  for (const char* html : {"", "text/html; charset=utf-8", "application/xhtml+xml", "x\x01y"})
    EXPECT_TRUE(kelvo::favicon::html_content_type(html)) << html;
  for (const char* other : {"TEXT/HTML", "text/plain", "image/png"})
    EXPECT_FALSE(kelvo::favicon::html_content_type(other)) << other;
}

TEST_F(SiteIcon, ReferencesResolveAgainstTheSiteNotTheRedirectTarget) {
  web->route("site.test", "/", fake_web::redirect(302, url("other.test", "/home/")));
  web->route("other.test", "/home/", fake_web::html(R"(<link rel=icon href="icon.png">)"));
  web->route("site.test", "/icon.png", fake_web::bytes(kSiteIconPng, "image/png"));
  EXPECT_EQ(call(site()), png_url());
  EXPECT_TRUE(asked_on("other.test") == std::vector<std::string>{"/home/"});
}

TEST_F(SiteIcon, PageHeadIsCappedAndCutAtHeadEnd) {
  // 1 MB declared and no end of head: exactly the cap is kept.
  web->route("site.test", "/big", fake_web::html(std::string(1 << 20, 'a')));
  auto big = kelvo::favicon::fetch_html_head(url("site.test", "/big"), options());
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), kelvo::favicon::kPageHeadCap);
  // Reading stops soon after "</HEAD", in any letter case.
  web->route("site.test", "/short", fake_web::html("<head><title>t</title></HEAD>" + std::string(200000, 'b')));
  auto head = kelvo::favicon::fetch_html_head(url("site.test", "/short"), options());
  ASSERT_TRUE(head);
  EXPECT_LT(head->size(), 100000u);
  // Cut inside a multi-byte character, or Latin-1 throughout: no page.
  web->route("site.test", "/cut", fake_web::html(std::string(kelvo::favicon::kPageHeadCap - 1, 'a') + "\xc3\xa9"));
  EXPECT_EQ(kelvo::favicon::fetch_html_head(url("site.test", "/cut"), options()), std::nullopt);
  web->route("site.test", "/latin1", fake_web::html("<head><title>caf\xe9</title></head>"));
  EXPECT_EQ(kelvo::favicon::fetch_html_head(url("site.test", "/latin1"), options()), std::nullopt);
}

TEST_F(SiteIcon, IconBodyCapAndDeclaredLength) {
  const std::size_t cap = 1000;
  auto open_ended = [](std::string body) {
    Reply r = fake_web::bytes(std::move(body), "image/png");
    r.content_length = false;
    r.close = true;
    return r;
  };
  web->route("site.test", "/exact", open_ended(std::string(cap, 'x')));
  web->route("site.test", "/over", open_ended(std::string(cap + 1, 'x')));
  Reply declared = fake_web::bytes(std::string(cap + 1, 'x'), "image/png");
  web->route("site.test", "/declared", declared);
  auto exact = kelvo::favicon::fetch_url(url("site.test", "/exact"), cap, options());
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), cap);
  EXPECT_EQ(kelvo::favicon::fetch_url(url("site.test", "/over"), cap, options()).error(), "response too large");
  EXPECT_EQ(kelvo::favicon::fetch_url(url("site.test", "/declared"), cap, options()).error(), "response too large");
  // The real cap: an icon one byte over it is passed over.
  web->route("site.test", "/", fake_web::html(R"(<link rel=icon href="/huge.png">)"));
  web->route("site.test", "/huge.png",
             fake_web::bytes(kSiteIconPng + std::string(kelvo::favicon::kIconBodyCap, 'x'), "image/png"));
  EXPECT_EQ(call(site()), std::nullopt);
}

// Each hostile address form, given as the domain, as a page's icon link and
// as a redirect target: refused before any connection. The forms point at the
// fake's port, where the traps listen too, and only 127.0.0.1 itself is exempt.
TEST_F(SiteIcon, GuardTableRefusedEveryWay) {
  const std::string p = std::to_string(web->port());
  {
    std::lock_guard lock(dns->m);
    dns->answers["ten.test"] = {{"10.0.0.5"}};
    dns->answers["mixed.test"] = {{"127.0.0.1", "192.168.1.1"}};
    dns->answers["localhost"] = {{"127.0.0.2", "::1"}};
  }
  const std::vector<std::string> forms = {
      "2130706434:" + p,
      "0x7f.2:" + p,
      "0177.0.0.2:" + p,
      "127.0.0.2.:" + p,
      "0.0.0.0:" + p,
      "[::]:" + p,
      "[::ffff:127.0.0.2]:" + p,
      "[::ffff:7f00:2]:" + p,
      "[fe80::1%25lo]:" + p,
      "[::1]:" + p,
      "localhost:" + p,
      "site.test@127.0.0.2:" + p,
      "127.0.0.2:" + p + "#@site.test",
      "ten.test:" + p,
      "mixed.test:" + p,
  };
  for (const auto& form : forms) {
    web->reset();
    // As the domain.
    EXPECT_EQ(call(form), std::nullopt) << form;
    // As a link and as a redirect from a page the fake serves.
    web->route("site.test", "/", fake_web::html("<link rel=icon href=\"https://" + form + "/linked.png\">"));
    web->route("site.test", "/favicon.ico", fake_web::redirect(302, "https://" + form + "/moved.ico"));
    EXPECT_EQ(call(site()), std::nullopt) << form;
    // The page was read and its redirecting file asked: the refusals came from the guard.
    EXPECT_EQ(asked_on("site.test"), (std::vector<std::string>{"/", "/apple-touch-icon.png",
                                                               "/apple-touch-icon-precomposed.png", "/favicon.ico"}))
        << form;
    EXPECT_EQ(web->trap_connects(), 0u) << form;
    for (const auto& r : web->requests()) {
      EXPECT_EQ(r.host == "site.test" || r.host == "icons.test", true) << form << " reached " << r.host << r.target;
      EXPECT_EQ(r.path.find("linked"), std::string::npos) << form;
      EXPECT_EQ(r.path.find("moved"), std::string::npos) << form;
    }
  }
  // Plain HTTP, given every way, never leaves.
  web->reset();
  web->route("site.test", "/", fake_web::html("<link rel=icon href=\"http://site.test:" + p + "/linked.png\">"));
  web->route("site.test", "/favicon.ico", fake_web::redirect(302, "http://site.test:" + p + "/moved.ico"));
  EXPECT_EQ(call("http://" + site()), std::nullopt);
  EXPECT_EQ(call(site()), std::nullopt);
  for (const auto& r : web->requests()) {
    EXPECT_EQ(r.path.find("linked"), std::string::npos);
    EXPECT_EQ(r.path.find("moved"), std::string::npos);
  }
  EXPECT_EQ(web->trap_connects(), 0u);
}

// A name vetted for the page that answers a trap address for its icon: the
// icon's own check refuses it, and the transport never looks the name up again.
TEST_F(SiteIcon, RebindingNameReachesNoTrap) {
  {
    std::lock_guard lock(dns->m);
    dns->answers["rebind.test"] = {{"127.0.0.1"}, {"127.0.0.2"}};
  }
  web->route("rebind.test", "/", fake_web::html(R"(<link rel=icon href="/icon.png">)"));
  web->route("rebind.test", "/icon.png", fake_web::bytes(kSiteIconPng, "image/png"));
  EXPECT_EQ(call(site("rebind.test")), std::nullopt);
  EXPECT_EQ(asked_on("rebind.test"), std::vector<std::string>{"/"});
  EXPECT_EQ(web->trap_connects(), 0u);
}

// One call keeps its connections: the page and an icon on its host share
// one, the rest of the page past its head read and dropped. A host of its
// own gets a connection of its own, which carries no other host's request.
TEST_F(SiteIcon, CallKeepsItsConnectionsPerHost) {
  const auto c = web->connects();
  web->route("site.test", "/",
             fake_web::html("<head><link rel=icon href=\"/i.png\"></head>" + std::string(30000, 'b')));
  web->route("site.test", "/i.png", fake_web::bytes(kSiteIconPng, "image/png"));
  EXPECT_EQ(call(site()), png_url());
  EXPECT_EQ(web->connects() - c, 1u);

  web->reset();
  const auto c0 = web->connects();
  web->route("site.test", "/", fake_web::redirect(302, "/home"));
  web->route(
      "site.test", "/home",
      fake_web::html("<link rel=icon href=\"" + url("other.test", "/a.png") + "\"><link rel=icon href=\"/b.png\">"));
  web->route("site.test", "/b.png", fake_web::bytes(kSiteIconPng, "image/png"));
  EXPECT_EQ(call(site()), png_url());
  EXPECT_EQ(asked(), (std::vector<std::string>{"site.test/", "site.test/home", "other.test/a.png", "site.test/b.png"}));
  EXPECT_EQ(web->connects() - c0, 2u);
  for (const auto& r : web->requests()) EXPECT_EQ(r.sni, r.host) << r.target;

  // A rest longer than is worth reading: that connection is closed, the next request connects anew.
  web->reset();
  const auto c1 = web->connects();
  web->route("site.test", "/",
             fake_web::html("<head><link rel=icon href=\"/i.png\"></head>" +
                            std::string(2 * kelvo::favicon::kDrainLimit, 'b')));
  web->route("site.test", "/i.png", fake_web::bytes(kSiteIconPng, "image/png"));
  EXPECT_EQ(call(site()), png_url());
  EXPECT_EQ(web->connects() - c1, 2u);
}

// The rest of a page that trickles in is not waited for past the drain time.
TEST_F(SiteIcon, SlowRestOfAPageIsNotWaitedFor) {
  // The whole page would take 20 s: unless the drain is cut, the request's
  // own limit is what ends it.
  web->route("site.test", "/", fake_web::drip("<head></head>" + std::string(1000, 'b'), 20ms));
  const auto start = std::chrono::steady_clock::now();
  auto head = kelvo::favicon::fetch_html_head(url("site.test", "/"), options());
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, "<head></head");
  EXPECT_LT(std::chrono::steady_clock::now() - start, kelvo::favicon::kRequestLimit);
}

// A name that stands for another address at its next check: the kept
// connection to the first one carries none of its requests; they connect
// to the new address (a trap that answers nothing) and end with the call.
TEST_F(SiteIcon, KeptConnectionServesOnlyTheAddressesVettedNow) {
  if (web->trap_port() != web->port()) GTEST_SKIP() << "the trap port is taken";
  {
    std::lock_guard lock(dns->m);
    dns->answers["moving.test"] = {{"127.0.0.1"}, {"127.0.0.2"}};
  }
  env.allowed.push_back({kelvo::parse_ip("127.0.0.2").value(), web->port()});
  web->route("moving.test", "/", fake_web::html(R"(<link rel=icon href="/icon.png">)"));
  web->route("moving.test", "/icon.png", fake_web::bytes(kSiteIconPng, "image/png"));
  EXPECT_EQ(call(site("moving.test"), 1500ms), std::nullopt);
  EXPECT_EQ(asked_on("moving.test"), std::vector<std::string>{"/"});
  EXPECT_GE(web->trap_connects(), 1u);
}

// Each bound is checked against the time the call would take without it: a
// curl or lookup limit never ends a wait early, so a call that ignored its
// own bound takes at least that long, while one that keeps it has seconds to
// spare however loaded the machine.
TEST_F(SiteIcon, SilentResolverAndStalledSiteEndInTime) {
  const auto stall = kelvo::favicon::kLookupBound;
  {
    std::lock_guard lock(dns->m);
    dns->stall = stall;
    dns->answers["slow.test"] = {{"127.0.0.1"}};
  }
  auto o = options();
  o.lookup_bound = 100ms;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kelvo::favicon::fetch_favicon(site("slow.test"), {mu, digest}, o), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, stall);

  // A lookup that would outlast the call ends with it, not at the lookup bound.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(call(site("slow.test"), 400ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kelvo::favicon::kLookupBound);

  // A page that never answers, and an icon that drips for 8.5 s: the call's
  // limit ends it, not the request's.
  web->route("site.test", "/", fake_web::silent());
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(call(site(), 700ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kelvo::favicon::kRequestLimit);
  const auto silent = asked_on("site.test");
  EXPECT_TRUE(!silent.empty() && silent.front() == "/") << "the call ended before it met the silent page";
  web->clear_requests();
  web->route("site.test", "/", fake_web::html(R"(<link rel=icon href="/drip.png">)"));
  web->route("site.test", "/drip.png", fake_web::drip(kSiteIconPng, 500ms, "image/png"));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(call(site(), 700ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kelvo::favicon::kRequestLimit);
  const auto dripped = asked_on("site.test");
  EXPECT_NE(std::find(dripped.begin(), dripped.end(), "/drip.png"), dripped.end())
      << "the call ended before it met the dripping icon";
}

TEST_F(SiteIcon, HostilePages) {
  struct Case {
    const char* name;
    std::string page;
  };
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "<link rel=icon href=\"/many/" + std::to_string(i) + ".png\">";
  std::string divs;
  for (int i = 0; i < 52000; ++i) divs += "<div>";
  divs += R"(<link rel=icon href="/deep.png">)";
  const Case cases[] = {
      {"1 MB without end of head", R"(<link rel=icon href="/first.png">)" + std::string(1 << 20, 'x')},
      {"10,000 links", many},
      {"52,000 unclosed div", divs},
      {"open quotes", R"(<link rel="icon href='/q1.png'><link rel=icon href="/q2.png>)"},
      {"NUL and Latin-1", std::string("<link rel=icon href=\"/nul.png\">") + '\0' + "\xe9\xff" + '\0'},
      {"script and data references",
       R"x(<link rel=icon href="javascript:fetch('/js')"><link rel=icon href=" JaVa&#10;Script:x">)x"
       R"(<link rel=icon href="java
script:y"><link rel=icon href="data:image/png;base64,iVBORw0KGgo=">)"},
  };
  for (const auto& c : cases) {
    web->reset();
    web->route("site.test", "/", fake_web::html(c.page));
    web->route("site.test", "/favicon.ico", fake_web::bytes(kSiteIconPng, "image/x-icon"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call(site()), png_url()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
    auto paths = asked_on("site.test");
    std::size_t page_icons = 0;
    for (const auto& t : paths) {
      if (t != "/" && t != "/favicon.ico" && t.rfind("/apple-touch-icon", 0) != 0) ++page_icons;
      EXPECT_EQ(t.find("js"), std::string::npos) << c.name;
      EXPECT_EQ(t.find("Script"), std::string::npos) << c.name;
      EXPECT_EQ(t.find("base64"), std::string::npos) << c.name;
    }
    EXPECT_LE(page_icons, kelvo::favicon::kMaxPageCandidates) << c.name;
    EXPECT_EQ(paths.back(), "/favicon.ico") << c.name;
  }
}

TEST_F(SiteIcon, ServiceAnswerUnlessItIsTheGenericGlobe) {
  // Sites that cannot be reached at all (nothing resolves them): the service decides.
  web->favicon_service(std::string(kelvo::favicon::kMarkerHost), fake_web::bytes(kGlobe, "image/png"));
  web->favicon_service("known.test", fake_web::bytes(kSiteIconPng, "image/png"));
  web->favicon_service("globe.test", fake_web::bytes(kGlobe, "image/png"));
  web->favicon_service("odd.test", fake_web::bytes("not an image", "text/plain"));
  EXPECT_EQ(call("known.test"), png_url());
  EXPECT_EQ(call("globe.test"), std::nullopt);
  EXPECT_EQ(call("odd.test"), kelvo::favicon::to_data_url("image/png", "not an image"));
  // Learned once: one marker request for the three calls.
  std::size_t marker = 0;
  for (const auto& r : web->requests()) {
    EXPECT_EQ(r.host, "icons.test");
    EXPECT_EQ(r.path, "/s2/favicons");
    if (r.query.find(std::string(kelvo::favicon::kMarkerHost)) != std::string::npos) ++marker;
  }
  EXPECT_EQ(marker, 1u);
  EXPECT_EQ(digest, kelvo::favicon::sha256(kGlobe));
}

TEST_F(SiteIcon, FailedLearningAcceptsTheAnswerAndIsTriedAgain) {
  web->favicon_service(std::string(kelvo::favicon::kMarkerHost), fake_web::status(503));
  web->favicon_service("globe.test", fake_web::bytes(kGlobe, "image/png"));
  EXPECT_EQ(call("globe.test"), png_url(kGlobe));
  EXPECT_FALSE(digest);
  web->favicon_service(std::string(kelvo::favicon::kMarkerHost), fake_web::bytes(kGlobe, "image/png"));
  EXPECT_EQ(call("globe.test"), std::nullopt);
  std::size_t marker = 0;
  for (const auto& r : web->requests())
    if (r.query.find(std::string(kelvo::favicon::kMarkerHost)) != std::string::npos) ++marker;
  EXPECT_EQ(marker, 2u);
}

TEST_F(SiteIcon, OneLearnerAtATimeOthersWait) {
  // The learner's answer is held until the other three are polling for the
  // learning lock (or have asked for the marker themselves).
  Reply held = fake_web::bytes(kGlobe, "image/png");
  held.held = true;
  web->favicon_service(std::string(kelvo::favicon::kMarkerHost), held);
  web->favicon_service("*", fake_web::bytes(kGlobe, "image/png"));
  const auto markers = [&] {
    std::size_t n = 0;
    for (const auto& r : web->requests())
      if (r.query.find(std::string(kelvo::favicon::kMarkerHost)) != std::string::npos) ++n;
    return n;
  };
  std::vector<std::thread> calls;
  std::vector<std::optional<std::string>> answers(4, std::string("unset"));
  std::vector<std::atomic<pid_t>> tids(4);
  for (int i = 0; i < 4; ++i)
    calls.emplace_back([&, i] {
      tids[i] = test::this_tid();
      answers[i] = call("host" + std::to_string(i) + ".test");
    });
  const bool settled = test::eventually([&] {
    if (markers() > 1) return true;
    if (markers() == 0) return false;
    int asleep = 0;
    for (auto& t : tids) asleep += test::sleeps(t) ? 1 : 0;
    return asleep >= 3;
  });
  web->release_answers();
  for (auto& t : calls) t.join();
  EXPECT_TRUE(settled);
  for (const auto& a : answers) EXPECT_EQ(a, std::nullopt);  // every one compared with the learned globe
  std::size_t marker = 0;
  for (const auto& r : web->requests())
    if (r.query.find(std::string(kelvo::favicon::kMarkerHost)) != std::string::npos) ++marker;
  EXPECT_EQ(marker, 1u);
}

TEST_F(SiteIcon, ServiceAskedOnlyForABareHostPercentEncoded) {
  web->favicon_service(std::string(kelvo::favicon::kMarkerHost), fake_web::bytes(kGlobe, "image/png"));
  web->favicon_service("*", fake_web::bytes(kSiteIconPng, "image/png"));
  for (const char* d :
       {"a.test&sz=1", "a.test/x", "a.test?q", "a.test#f", "u@a.test", "a.test:8443", "a test", "http://a.test"})
    EXPECT_EQ(call(d), std::nullopt) << d;
  for (const auto& r : web->requests()) ADD_FAILURE() << "asked " << r.target;
  EXPECT_EQ(call("[::1]"), png_url());
  auto log = web->requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().target, "/s2/favicons?domain=%5B%3A%3A1%5D&sz=256");
  EXPECT_EQ(call("site.test"), png_url());
  EXPECT_EQ(web->requests().back().target, "/s2/favicons?domain=site.test&sz=256");
  EXPECT_TRUE(kelvo::favicon::is_bare_host("site.test"));
  EXPECT_TRUE(kelvo::favicon::is_bare_host("192.168.1.1"));
}

TEST(SiteIconBytes, MediaTypes) {
  struct Case {
    std::string bytes;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {"\x89PN", std::nullopt},
      {"\x89PNGxx", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("\0\0\1\0", 4), "image/x-icon"},
      {"GIF89a", "image/gif"},
      {"RIFF\1\2\3\4WEBPVP8 ", "image/webp"},
      {"RIFF\1\2\3\4WEB", std::nullopt},
      {" \n<svg xmlns=''>", "image/svg+xml"},
      {"<?xml version='1.0'?>", "image/svg+xml"},
      {"<SVG>", std::nullopt},
      {"<html>", std::nullopt},
      {std::string(255, ' ') + "\xc3\xa9<svg", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kelvo::favicon::detect_image_mime(c.bytes), c.type) << c.bytes;
  EXPECT_EQ(kelvo::favicon::to_data_url("image/png", "ab"), "data:image/png;base64,YWI=");
  auto d = kelvo::favicon::sha256("abc");
  EXPECT_EQ(d[0], 0xba);
  EXPECT_EQ(d[31], 0xad);
  EXPECT_EQ(kelvo::favicon::kMarkerHost.size(), 41u);
}

}  // namespace
