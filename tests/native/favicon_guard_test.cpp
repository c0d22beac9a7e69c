/*
 * Exercises the favicon guard at two levels: the verdict on a bare IP address, and the check of a
 * whole URL. The URL tests hand in a table-backed resolver, so name answers are fixed and the
 * number of lookups can be asserted along with the verdict. An environment passed to each check
 * supplies resolver overrides and allowed endpoints; a default one leaves both out. The last test
 * alone uses the system resolver.
 */
#include <gtest/gtest.h>

#include <map>

#include "common/net_env.hpp"
#include "favicon/guard.hpp"
#include "test_values.hpp"

namespace {

using kelvo::IpAddress;
using kelvo::NetEnv;
using kelvo::favicon::check_url;
using kelvo::favicon::is_blocked_ip;

using test::ip;

// A resolver answering from a table and counting what it was asked.
struct FakeDns {
  std::map<std::string, std::vector<std::string>> answers;
  int calls = 0;
  // The returned callable holds a pointer to this object, so the FakeDns must outlive it and stay
  // where it is.
  kelvo::favicon::Resolver resolver() {
    return [this](const std::string& host, int) -> kelvo::Result<std::vector<IpAddress>> {
      // Counted before the table is searched, so a lookup of an unknown name shows up too.
      ++calls;
      auto it = answers.find(host);
      if (it == answers.end()) return kelvo::err("Name or service not known");
      // A name listed with no addresses ends as a successful, empty answer, which differs from the
      // error for a name that is absent.
      std::vector<IpAddress> out;
      for (auto& a : it->second) out.push_back(ip(a.c_str()));
      return out;
    };
  }
};

TEST(FaviconGuard, BlockedAddressRanges) {
  struct Case {
    const char* address;
    bool blocked;
  };
  const Case cases[] = {
      {"0.0.0.0", true},
      {"0.255.255.255", true},
      {"10.0.0.5", true},
      {"100.63.255.255", false},
      {"100.64.0.0", true},
      {"100.127.255.255", true},
      {"100.128.0.0", false},
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"169.254.169.254", true},
      {"172.15.255.255", false},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"172.32.0.0", false},
      {"192.0.2.1", true},
      {"192.168.1.1", true},
      {"198.51.100.7", true},
      {"203.0.113.9", true},
      {"224.0.0.1", true},
      {"239.255.255.255", true},
      {"255.255.255.255", true},
      {"240.0.0.1", false},
      {"255.255.255.254", false},
      {"192.0.0.8", false},
      {"198.18.0.1", false},
      {"8.8.8.8", false},
      {"93.184.216.34", false},
      {"::", true},
      {"::1", true},
      {"fc00::1", true},
      {"fdff::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"ff02::1", true},
      {"2001:db8::1", false},
      {"2606:4700::1111", false},
      // Mapped and NAT64 forms are judged by the address they carry; the old
      // compatible form is not (only :: and ::1 of it are blocked).
      {"::ffff:127.0.0.1", true},
      {"::ffff:7f00:1", true},
      {"::ffff:10.1.2.3", true},
      {"::ffff:8.8.8.8", false},
      {"::127.0.0.1", false},
      {"::10.0.0.5", false},
      {"::192.168.1.1", false},
      {"::0.0.0.2", false},
      {"::8.8.8.8", false},
      {"64:ff9b::7f00:1", true},
      {"64:ff9b::192.168.1.1", true},
      {"64:ff9b::a9fe:a9fe", true},
      {"64:ff9b::8.8.8.8", false},
      {"64:ff9b:1::7f00:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blocked_ip(ip(c.address)), c.blocked) << c.address;
}

// Every literal spelling of a blocked host is refused without a lookup,
// whatever trick the URL text plays.
TEST(FaviconGuard, LiteralFormsRefusedWithoutLookup) {
  const char* urls[] = {
      "https://2130706433/",
      "https://0x7f.1/",
      "https://0177.0.0.1/",
      "https://0x7f000001/",
      "https://127.1/",
      "https://0.0.0.0/",
      "https://127.0.0.1./",
      "https://0x7f.1./",
      "https://2130706433./",
      "https://[::]/",
      "https://[::1]/",
      "https://[::ffff:127.0.0.1]/",
      "https://[::ffff:7f00:1]/",
      "https://[::ffff:10.1.2.3]/",
      "https://[fe80::1]/",
      "https://[fe80::1%25lo]/",
      "https://[64:ff9b::7f00:1]/",
      "https://site.test@127.0.0.1/",
      "https://127.0.0.1#@site.test/",
      "https://127.0.0.1:8443/favicon.ico",
      "https://192.168.1.1/",
      "HTTPS://127.0.0.1/",
  };
  for (const char* u : urls) {
    // The table is empty, so a lookup would fail as well; only the zero count shows that the host
    // was recognised as a literal. A new object for each URL keeps that count separate.
    FakeDns dns;
    auto r = check_url(u, NetEnv{}, dns.resolver());
    EXPECT_FALSE(r) << u;
    if (!r) {
      EXPECT_EQ(r.error(), "blocked target") << u;
    }
    EXPECT_EQ(dns.calls, 0) << u;
  }
}

TEST(FaviconGuard, OnlyHttpsWithHostPasses) {
  FakeDns dns;
  // With an answer on file for this name, the http and ftp forms can't be refused merely because
  // the name is unknown.
  dns.answers["site.test"] = {"93.184.216.34"};
  const char* refused[] = {
      "http://site.test/",  "ftp://site.test/", "javascript:alert(1)", "data:image/png;base64,AAAA",
      "file:///etc/passwd", "https://",         "site.test",           ""};
  for (const char* u : refused) {
    auto r = check_url(u, NetEnv{}, dns.resolver());
    EXPECT_FALSE(r) << u;
    if (!r) {
      EXPECT_EQ(r.error(), "blocked target") << u;
    }
  }
  EXPECT_EQ(dns.calls, 0);

  // The table's keys are case-sensitive, so this passes only if the host is lowercased before the
  // lookup. The port is not in the URL and comes out as 443.
  auto ok = check_url("https://Site.Test/icon.png", NetEnv{}, dns.resolver());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->host, "site.test");
  EXPECT_EQ(ok->port, 443);
  EXPECT_FALSE(ok->literal);
  ASSERT_EQ(ok->addresses.size(), 1u);
  // The count runs on from the refused URLs above, which left it at zero.
  EXPECT_EQ(dns.calls, 1);

  auto lit = check_url("https://[fec0::1]:8443/", NetEnv{}, dns.resolver());
  ASSERT_TRUE(lit) << lit.error();
  EXPECT_TRUE(lit->literal);
  EXPECT_EQ(lit->port, 8443);
  EXPECT_TRUE(check_url("https://240.0.0.1/", NetEnv{}, dns.resolver()));
  EXPECT_TRUE(check_url("https://[::127.0.0.1]/", NetEnv{}, dns.resolver()));
}

// One blocked address among the answers refuses the whole name: mixed.test fails although its
// first address is public.
TEST(FaviconGuard, NamesJudgedByEveryAnswer) {
  FakeDns dns;
  dns.answers["private.test"] = {"10.0.0.5"};
  dns.answers["mixed.test"] = {"93.184.216.34", "192.168.1.1"};
  dns.answers["nat64.test"] = {"64:ff9b::7f00:1"};
  dns.answers["mapped.test"] = {"::ffff:127.0.0.1"};
  dns.answers["localhost"] = {"127.0.0.1", "::1"};
  // Resolves successfully to nothing, unlike unknown.test below, which gets a resolver error; both
  // must be refused.
  dns.answers["empty.test"] = {};
  dns.answers["public.test"] = {"93.184.216.34", "2606:4700::1111"};
  for (const char* u :
       {"https://private.test/", "https://mixed.test/", "https://nat64.test/", "https://mapped.test/",
        "https://localhost/", "https://empty.test/", "https://unknown.test/", "https://localhost./", "https:///path"}) {
    auto r = check_url(u, NetEnv{}, dns.resolver());
    EXPECT_FALSE(r) << u;
  }
  auto ok = check_url("https://public.test/", NetEnv{}, dns.resolver());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->addresses.size(), 2u);
}

// Resolver overrides replace the lookup but still pass through the guard;
// the allow list lets through exactly the listed address and port.
TEST(FaviconGuard, OverridesAndAllowList) {
  NetEnv env;
  // Each entry reads host:port:address, with an IPv6 address in brackets.
  env.resolve = kelvo::parse_resolve_list("site.test:443:127.0.0.1,other.test:443:[::1]").value();
  env.allowed = kelvo::parse_endpoint_list("127.0.0.1:443").value();
  FakeDns dns;

  auto ok = check_url("https://site.test/", env, dns.resolver());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->addresses, std::vector<IpAddress>{ip("127.0.0.1")});
  EXPECT_EQ(dns.calls, 0);
  EXPECT_TRUE(check_url("https://127.0.0.1/", env, dns.resolver()));

  // Same address, other port; other loopback addresses; ::1 not listed.
  for (const char* u : {"https://site.test:8443/", "https://127.0.0.1:444/", "https://127.0.0.2/",
                        "https://other.test/", "https://[::1]/", "https://[::ffff:127.0.0.1]/"}) {
    EXPECT_FALSE(check_url(u, env, dns.resolver())) << u;
  }
  // An override for another port leaves that port to the resolver.
  dns.answers["site.test"] = {"10.0.0.5"};
  EXPECT_FALSE(check_url("https://site.test:8443/", env, dns.resolver()));
  // One lookup came from site.test:8443 in the loop, when the table had no answer, and one from
  // the check just above. The override for other.test and the literals added none.
  EXPECT_EQ(dns.calls, 2);
}

TEST(FaviconGuard, SystemResolverAnswersAndGivesUp) {
  auto resolve = kelvo::favicon::system_resolver(std::chrono::milliseconds(5000));
  auto r = resolve("127.0.0.1", 443);  // numeric: no DNS traffic
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->front(), ip("127.0.0.1"));
  // The .invalid top-level domain is reserved and never resolves, so the failure doesn't depend on
  // the network.
  EXPECT_FALSE(resolve("no-such-host.invalid", 443));
}

}  // namespace
