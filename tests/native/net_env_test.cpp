/*
 * Checks how network overrides are parsed, matched and merged onto the production settings, and
 * that an ordinary build takes none from the environment. Parsed lists are put into a NetEnv,
 * which is then asked about hosts, addresses and ports, so parsing and matching are tested
 * together. A last test covers the text for HTTP status codes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/http_status.hpp"
#include "common/net_env.hpp"
#include "process.hpp"

namespace {

using kelvo::parse_endpoint_list;
using kelvo::parse_ip;
using kelvo::parse_resolve_list;

TEST(NetEnv, ParsesResolveEntries) {
  auto r = parse_resolve_list("Site.Test:443:127.0.0.1, site.test:443:[::1],cdn.test:8443:10.0.0.5");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  kelvo::NetEnv env;
  env.resolve = r.value();
  // Site.Test and site.test count as one host on port 443, so the IPv4 and the IPv6 entry both
  // come back; the blank after the first comma does no harm.
  EXPECT_EQ(env.resolve_overrides("SITE.test", 443).size(), 2u);
  EXPECT_TRUE(env.resolve_overrides("site.test", 8443).empty());
  EXPECT_EQ(env.resolve_overrides("cdn.test", 8443).front(), *parse_ip("10.0.0.5"));
  EXPECT_TRUE(parse_resolve_list("")->empty());
  for (const char* bad : {"site.test", "site.test:443", "site.test:0:1.2.3.4", "site.test:443:nope", ":443:1.2.3.4",
                          "site.test:x:1.2.3.4", "a:443:0x7f.1"})
    EXPECT_FALSE(parse_resolve_list(bad)) << bad;
}

TEST(NetEnv, ParsesAllowedEndpoints) {
  auto a = parse_endpoint_list("127.0.0.1:8443,[::1]:443");
  ASSERT_TRUE(a) << a.error();
  kelvo::NetEnv env;
  env.allowed = a.value();
  EXPECT_TRUE(env.allows(*parse_ip("127.0.0.1"), 8443));
  EXPECT_TRUE(env.allows(*parse_ip("::1"), 443));
  EXPECT_FALSE(env.allows(*parse_ip("127.0.0.1"), 443));
  EXPECT_FALSE(env.allows(*parse_ip("::ffff:127.0.0.1"), 8443));
  // An IPv6 address needs brackets to set its port apart, 70000 is above the limit of 65535, and
  // host names are not looked up.
  for (const char* bad : {"127.0.0.1", "::1:443", "127.0.0.1:70000", "localhost:443", "[::1]"})
    EXPECT_FALSE(parse_endpoint_list(bad)) << bad;
}

TEST(NetEnv, OverridesApplyOnlyWhatIsSet) {
  kelvo::NetEnvOverrides o;
  o.allow = "127.0.0.1:8443";
  o.range_url = "https://range.test";
  auto env = kelvo::apply_overrides(kelvo::production_net_env(), o);
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->allowed.size(), 1u);
  EXPECT_EQ(env->range_url, "https://range.test");
  EXPECT_EQ(env->icon_service_url, kelvo::production_net_env().icon_service_url);
  // allow and range_url are still valid here, so one bad field fails the whole merge.
  o.resolve = "broken";
  EXPECT_FALSE(kelvo::apply_overrides(kelvo::production_net_env(), o));
}

// The unit tests are not a test build of the program: like a release, they
// take nothing from KELVO_TEST_* variables.
TEST(NetEnv, OrdinaryBuildIgnoresTestVariables) {
  test::EnvGuard guard;
  guard.set("KELVO_TEST_ALLOW", "127.0.0.1:443");
  guard.set("KELVO_TEST_RESOLVE", "site.test:443:127.0.0.1");
  guard.set("KELVO_TEST_CA_FILE", "/tmp/ca.pem");
  guard.set("KELVO_TEST_RANGE_URL", "https://127.0.0.1/");
  const auto& env = kelvo::net_env();
  EXPECT_TRUE(env.allowed.empty());
  EXPECT_TRUE(env.resolve.empty());
  EXPECT_TRUE(env.trust_file.empty());
  EXPECT_EQ(env.range_url, kelvo::production_net_env().range_url);
}

TEST(HttpStatus, StandardPhraseOrUnknown) {
  EXPECT_EQ(kelvo::http_status_text(404), "404 Not Found");
  EXPECT_EQ(kelvo::http_status_text(401), "401 Unauthorized");
  EXPECT_EQ(kelvo::http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(kelvo::http_status_text(299), "299 <unknown status code>");
  EXPECT_EQ(kelvo::http_status_text(999), "999 <unknown status code>");
}

}  // namespace
