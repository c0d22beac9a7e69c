// Access tokens: the lifetime rule, the strict token reply reader, the cache,
// and the refresh grant against a loopback token endpoint (the refresh token
// in the private keyring of tests/native/with_keyring.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/http_status.hpp"
#include "fakes/fake_google.hpp"
#include "fakes/fake_web.hpp"
#include "google_drive/credentials.hpp"
#include "google_drive/http.hpp"
#include "google_drive/keyring.hpp"
#include "keyring_lock.hpp"
#include "test_values.hpp"

namespace {

namespace gd = kelvo::google_drive;
using kelvo::google_drive::BootClock;
using std::chrono::seconds;

using test::bytes_of;

// The expiry is now plus the reported lifetime less 300 seconds, floored at zero: 3600 gives 3300,
// 301 gives 1, and 299 gives 0 rather than a time in the past. An absent lifetime counts as 3600.
TEST(DriveTokenLifetime, ReusedUntilFiveMinutesBeforeGooglesExpiry) {
  const BootClock::time_point now{seconds(5000)};
  const std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::optional<std::uint64_t> expires_in;
    BootClock::duration lifetime;
  } cases[] = {
      {3600, seconds(3300)},
      {301, seconds(1)},
      {300, seconds(0)},
      {299, seconds(0)},
      {120, seconds(0)},
      {0, seconds(0)},
      {std::nullopt, seconds(3300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in ? std::to_string(*c.expires_in) : "absent");
    EXPECT_EQ(gd::token_expiry(now, c.expires_in), now + c.lifetime);
  }
  // Beyond what the clock can hold: capped, never wrapped below now.
  for (const auto at : {now, BootClock::time_point::max() - seconds(10), BootClock::time_point{}}) {
    // These overflow at different steps. The largest value does not fit a signed 64-bit count at
    // all, while 9223372036 is the most whole seconds that fit in signed 64-bit nanoseconds, so
    // there it is adding the start time that can go over.
    for (const std::uint64_t e : {kHuge, kHuge / 2, std::uint64_t{1} << 62, std::uint64_t{9223372036}}) {
      const auto expiry = gd::token_expiry(at, e);
      // Equality is allowed because a start close to the clock's maximum leaves little or no room
      // to add. A wrapped sum would land below the start and make a new token look expired.
      EXPECT_GE(expiry, at) << e;
      EXPECT_LE(expiry, BootClock::time_point::max());
    }
  }
  // The two bounds above would also accept a lifetime of zero, so this demands that a huge value
  // still gives a very long one.
  EXPECT_GT(gd::token_expiry(now, kHuge), now + std::chrono::hours(24 * 365 * 100));
}

TEST(DriveTokenReply, ReadsTheThreeKeysStrictly) {
  struct Ok {
    std::string body;
    std::string access;
    std::optional<std::string> refresh;
    std::optional<std::uint64_t> expires_in;
  } oks[] = {
      {R"({"access_token":"ya29.a"})", "ya29.a", {}, {}},
      {R"({"access_token":"a","expires_in":3599,"refresh_token":"1//r","scope":"s","token_type":"Bearer"})", "a",
       "1//r", 3599},
      {R"( { "expires_in" : null , "refresh_token" : null , "access_token" : "a\/b\u0041" } )"
       "\n",
       "a/bA",
       {},
       {}},
      {R"({"x":{"access_token":1},"y":[1,2.5,"z"],"access_token":"a","expires_in":0})", "a", {}, 0},
      {R"({"access_token":"a","expires_in":18446744073709551615})", "a", {}, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : oks) {
    SCOPED_TRACE(c.body);
    auto r = gd::parse_token_response(c.body);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->access_token.view(), c.access);
    // Compared as an optional string, so that an absent refresh token is not mistaken for an empty
    // one.
    EXPECT_EQ(r->refresh_token ? std::optional<std::string>(std::string(r->refresh_token->view())) : std::nullopt,
              c.refresh);
    EXPECT_EQ(r->expires_in, c.expires_in);
  }

  // The column is the number of characters read before the fault. In {"access_token":1} the brace,
  // the quoted key and the colon make 16, so the wrong value is reported at column 16. A missing
  // field is noticed only after the closing brace, hence 19 for the 19 characters of
  // {"expires_in":3600}.
  struct Bad {
    std::string body;
    std::string error;
  } bads[] = {
      {R"({"access_token":1})", "expected string at line 1 column 16"},
      {R"({"expires_in":3600})", "missing field `access_token` at line 1 column 19"},
      {R"({})", "missing field `access_token` at line 1 column 2"},
      {R"({"access_token":"a","access_token":"b"})", "duplicate field `access_token` at line 1 column 20"},
      {"[]", "expected struct TokenResponse at line 1 column 0"},
      {"\"ya29\"", "expected struct TokenResponse at line 1 column 0"},
      {"", "expected struct TokenResponse at line 1 column 0"},
      {R"({"access_token":"a","expires_in":-1})", "expected a non-negative integer at line 1 column 33"},
      {R"({"access_token":"a","expires_in":1.5})", "expected a non-negative integer at line 1 column 33"},
      {R"({"access_token":"a","expires_in":"3600"})", "expected a non-negative integer at line 1 column 33"},
      {R"({"access_token":"a","refresh_token":5})", "expected string at line 1 column 36"},
      {R"({"access_token":null})", "expected string at line 1 column 16"},
      {R"({"access_token":"a"} {})", "trailing characters at line 1 column 21"},
      {R"({"access_token":"a",})", "trailing comma at line 1 column 20"},
      {R"({"access_token":"a")", "EOF while parsing an object at line 1 column 19"},
  };
  for (const auto& c : bads) {
    SCOPED_TRACE(c.body);
    auto r = gd::parse_token_response(c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// Broken replies carrying a marker where a token would be: the fault text
// names the kind and position only.
const std::vector<std::string>& marked_replies() {
  // Built once and shared by the reader's test and the refresh test. Both expect each body to
  // fail, so a reply that parses must not be added. The marker stands in keys, in values, after
  // the object and beside a bad escape or byte, since each place takes a different path to an
  // error.
  static const std::vector<std::string> bodies = {
      R"({"access_token":"MARKER-9f3)",
      R"({"access_token":"MARKER-9f3","access_token":"MARKER-9f3"})",
      R"({"access_token":["MARKER-9f3"]})",
      R"({"MARKER-9f3":"MARKER-9f3"})",
      R"({"access_token":"a","expires_in":"MARKER-9f3"})",
      R"({"access_token":"a","refresh_token":{"MARKER-9f3":1}})",
      R"({"access_token":"MARKER-9f3"}MARKER-9f3)",
      R"(MARKER-9f3)",
      R"({"access_token":"MARKER-9f3\x"})",
      "{\"access_token\":\"MARKER-9f3\xff\"}",
      R"({"access_token":MARKER-9f3})",
      R"({"error":"invalid_grant","error_description":"MARKER-9f3"})",
  };
  return bodies;
}

TEST(DriveTokenReply, FaultsNeverQuoteTheReply) {
  for (const auto& body : marked_replies()) {
    auto r = gd::parse_token_response(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().find("MARKER"), std::string::npos) << r.error();
    // Requires the position as well, so that an empty or vague error text would not pass for a
    // discreet one.
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

// A token is dropped only on an exact match, so a caller still holding an older one cannot throw
// away its replacement. The near misses are one character shorter and one longer than the cached
// token, which rules out a prefix comparison, and dropping from an empty cache does nothing.
TEST(DriveTokenCache, DropsOnlyTheTokenThatWasUsed) {
  kelvo::google_drive::GoogleDriveState state;
  gd::drop_cached_token(state, bytes_of("nothing cached"));
  gd::cache_access_token(state, "ya29.newer", 3600);
  gd::drop_cached_token(state, bytes_of("ya29.older"));
  gd::drop_cached_token(state, bytes_of("ya29.newe"));
  gd::drop_cached_token(state, bytes_of("ya29.newer2"));
  ASSERT_TRUE(state.token);
  EXPECT_EQ(state.token->access_token.view(), "ya29.newer");
  gd::drop_cached_token(state, bytes_of("ya29.newer"));
  EXPECT_FALSE(state.token);
}

TEST(DriveTokenCache, CachingUsesTheStatesClock) {
  kelvo::google_drive::GoogleDriveState state;
  const BootClock::time_point at{seconds(777)};
  // The clock is a replaceable function in the state, which lets the expiry be checked exactly
  // instead of within a tolerance.
  state.now = [&] { return at; };
  gd::cache_access_token(state, "a", 3600);
  ASSERT_TRUE(state.token);
  EXPECT_EQ(state.token->expires_at, at + seconds(3300));
  // Caching again replaces the earlier token, and the absent lifetime gives the same 3300 seconds
  // as 3600 did.
  gd::cache_access_token(state, "b", std::nullopt);
  EXPECT_EQ(state.token->access_token.view(), "b");
  EXPECT_EQ(state.token->expires_at, at + seconds(3300));
}

// A fresh cached token needs neither the keyring nor the network.
TEST(DriveAccessToken, FreshCachedTokenIsHandedOutWithoutARequest) {
  kelvo::google_drive::GoogleDriveState state;
  BootClock::time_point now{seconds(100)};
  // Captured by reference, so moving the local variable forward moves the state's clock.
  state.now = [&] { return now; };
  state.config.token_url = "https://127.0.0.1:1/token";  // nothing listens there
  state.token.emplace("ya29.cached", now + seconds(10));
  for (int i = 0; i < 3; ++i) {
    auto t = gd::get_access_token(state);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->view(), "ya29.cached");
  }
  // The clock now reads 109 and the token expires at 110, so it is still handed out in its last
  // second.
  now += seconds(9);
  EXPECT_EQ(gd::get_access_token(state)->view(), "ya29.cached");
}

// --- against the keyring and a loopback token endpoint --------------------------

class DriveRefresh : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running, but GoogleTest still calls TearDown, which
  // must therefore cope with a half-built fixture.
  void SetUp() override {
    if (!std::getenv("KELVO_TEST_KEYRING")) {
      GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh under dbus-run-session";
    }
    // Taken before the first keyring access and held until the fixture is destroyed, so the
    // clean-up in TearDown is covered too.
    lock_ = std::make_unique<test::KeyringLock>();
    ASSERT_TRUE(gd::delete_refresh_token());
    // The process id keeps test processes running side by side from overwriting each other's
    // certificate file. The fakes are given this path and the client trusts the same one.
    ca_ = std::filesystem::temp_directory_path() / ("gdrive-cred-ca-" + std::to_string(::getpid()) + ".pem");
    state_.now = [this] { return now_; };
    state_.config.client_id = "kelvo-test-client";
    state_.config.client_secret.clear();
    state_.config.net.trust_file = ca_.string();
  }
  void TearDown() override {
    // A null lock means SetUp skipped, and then the keyring must not be touched: it could be the
    // user's own.
    if (lock_) (void)gd::delete_refresh_token();
    google_.reset();
    web_.reset();
    std::filesystem::remove(ca_);
  }

  // Starts a fresh fake and points the state at it, with the same client secret on both sides. A
  // second call destroys the previous fake, so a reference kept from an earlier call must not be
  // used again.
  fake_google::FakeGoogle& google(std::string secret = {}) {
    fake_google::FakeGoogle::Options o;
    o.ca_file = ca_.string();
    o.client_secret = secret;
    google_ = std::make_unique<fake_google::FakeGoogle>(o);
    state_.config.token_url = google_->token_url();
    state_.config.client_secret = secret;
    return *google_;
  }
  // A token endpoint answering `reply` to every request.
  fake_web::FakeWeb& web(fake_web::Reply reply) {
    web_ = std::make_unique<fake_web::FakeWeb>(fake_web::FakeWeb::Options{ca_.string()});
    web_->route("*", "/token", std::move(reply));
    // The state has one token address, so whichever of google() and web() ran last receives the
    // requests.
    state_.config.token_url = web_->url("127.0.0.1", "/token");
    return *web_;
  }
  // Returns the stored token or the load error in one string, so a single comparison can check
  // either what is kept or that nothing is.
  std::string stored() {
    auto t = gd::load_refresh_token();
    return t ? std::string(t->view()) : t.error();
  }

  // Declared first and so destroyed last, after the fakes and the state.
  std::unique_ptr<test::KeyringLock> lock_;
  std::filesystem::path ca_;
  std::unique_ptr<fake_google::FakeGoogle> google_;
  std::unique_ptr<fake_web::FakeWeb> web_;
  kelvo::google_drive::GoogleDriveState state_;
  // The state's clock reads this member, so time passes only when a test adds to it.
  BootClock::time_point now_{seconds(1000)};
};

// The stale token forces the call past the cache, and SetUp has emptied the keyring, so the call
// must fail before a request is sent.
TEST_F(DriveRefresh, WithoutARefreshTokenNothingIsAsked) {
  auto& g = google();
  state_.token.emplace("ya29.stale", now_);  // at its expiry: not fresh
  auto t = gd::get_access_token(state_);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "error.gdrive.notConnectedReauth");
  EXPECT_EQ(g.count(fake_google::Call::Token), 0u);
}

TEST_F(DriveRefresh, RefreshCachesUntilTheLifetimeRunsOut) {
  auto& g = google();
  ASSERT_TRUE(gd::store_refresh_token(g.issue_refresh_token()));
  auto first = gd::get_access_token(state_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(g.count(fake_google::Call::Token), 1u);
  ASSERT_TRUE(state_.token);
  // Cached at 1000 with the 3300 seconds that the fake's default reply gives, so the token expires
  // at 4300. The next steps try 4299, where it is reused, and 4300, where it is not.
  EXPECT_EQ(state_.token->expires_at, now_ + seconds(3300));

  now_ += seconds(3299);
  EXPECT_EQ(gd::get_access_token(state_)->view(), first->view());
  EXPECT_EQ(g.count(fake_google::Call::Token), 1u);

  now_ += seconds(1);  // at expires_at: refreshed
  auto second = gd::get_access_token(state_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->view(), first->view());
  EXPECT_EQ(g.count(fake_google::Call::Token), 2u);

  g.set_expires_in(120);  // serves the current call only
  // The second token was good until 7600 and the clock now reads 8300. A lifetime of 120 seconds
  // is cut to zero, so each of the two calls asks again and the count goes from 2 to 4.
  now_ += seconds(4000);
  ASSERT_TRUE(gd::get_access_token(state_));
  ASSERT_TRUE(gd::get_access_token(state_));
  EXPECT_EQ(g.count(fake_google::Call::Token), 4u);

  g.set_expires_in(std::nullopt);
  now_ += seconds(1);
  ASSERT_TRUE(gd::get_access_token(state_));
  EXPECT_EQ(state_.token->expires_at, now_ + seconds(3300));
  EXPECT_EQ(g.violations(), std::vector<std::string>{});
}

TEST_F(DriveRefresh, ClientSecretSentOnlyWhenTheClientHasOne) {
  for (const std::string secret : {"", "s3cr*t/+"}) {
    SCOPED_TRACE(secret);
    auto& g = google(secret);
    const std::string refresh = g.issue_refresh_token();
    ASSERT_TRUE(gd::store_refresh_token(refresh));
    // Without this the second round would be answered from the token cached in the first and send
    // nothing.
    state_.token.reset();
    auto t = gd::get_access_token(state_);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(g.violations(), std::vector<std::string>{});
    const auto requests = g.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string want = "grant_type=refresh_token&refresh_token=";
    // The fake makes up the refresh token, so its escaped form has to be computed. The secret
    // below is written out already escaped, as a check that does not depend on form_escape.
    gd::form_escape(want, refresh);
    want += "&client_id=kelvo-test-client";
    // The star stays as it is, while the slash and the plus are escaped. A bare plus would be read
    // as a space in a form body.
    if (!secret.empty()) want += "&client_secret=s3cr*t%2F%2B";
    EXPECT_EQ(requests[0].body, want);
    EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  }
}

// The new access token is used, but a refresh token that comes with it does not replace the one in
// the keyring.
TEST_F(DriveRefresh, TheRepliesRefreshTokenIsIgnored) {
  web(fake_web::bytes(R"({"access_token":"ya29.new","refresh_token":"1//other","expires_in":3600})",
                      "application/json"));
  ASSERT_TRUE(gd::store_refresh_token("1//stored"));
  auto t = gd::get_access_token(state_);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->view(), "ya29.new");
  EXPECT_EQ(stored(), "1//stored");
}

// A 400 or 401 means the refresh token is no longer accepted, so it leaves the keyring and the
// cached token goes with it. The error text then asks for a new sign-in.
TEST_F(DriveRefresh, RefusedRefreshForgetsBothCredentials) {
  for (const int status : {400, 401}) {
    SCOPED_TRACE(status);
    web(fake_web::status(status, R"({"error":"invalid_grant","error_description":"MARKER-9f3"})"));
    // Stored anew for each status, because the round before ended with the keyring empty.
    ASSERT_TRUE(gd::store_refresh_token("1//refused"));
    state_.token.emplace("ya29.stale", now_ - seconds(1));
    testing::internal::CaptureStderr();
    auto t = gd::get_access_token(state_);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "error.gdrive.tokenRefreshFailedReauth|status=" + kelvo::http_status_text(status));
    // Compared in full, so nothing from the reply's body can slip into the log line.
    EXPECT_EQ(err, "token refresh failed (" + kelvo::http_status_text(status) + ")\n");
    EXPECT_EQ(stored(), "error.gdrive.notConnectedReauth");
    EXPECT_FALSE(state_.token);
    // The next call stops at the empty keyring and gives a different error, instead of sending the
    // refused token again.
    EXPECT_EQ(gd::get_access_token(state_).error(), "error.gdrive.notConnectedReauth");
  }
}

// The same outcome as above, but with the refusal coming from the fake's own record of revoked
// tokens rather than a canned reply.
TEST_F(DriveRefresh, RevokedAtTheFakeEndsTheConnection) {
  auto& g = google();
  ASSERT_TRUE(gd::store_refresh_token(g.issue_refresh_token()));
  g.revoke_all();
  testing::internal::CaptureStderr();
  auto t = gd::get_access_token(state_);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.error(), "error.gdrive.tokenRefreshFailedReauth|status=400 Bad Request");
  EXPECT_EQ(stored(), "error.gdrive.notConnectedReauth");
}

// None of these says that the refresh token itself is bad, so the user stays connected and a later
// call can try again. That includes 403 and 404, although they are client errors like 400.
TEST_F(DriveRefresh, OtherFailuresKeepBoth) {
  for (const int status : {500, 403, 404, 302, 599}) {
    SCOPED_TRACE(status);
    // The redirect points at a port where nothing listens. Had it been followed, the result would
    // be a connection error and not the 302 expected below.
    web(status == 302 ? fake_web::redirect(302, "https://127.0.0.1:1/token") : fake_web::status(status, "MARKER-9f3"));
    ASSERT_TRUE(gd::store_refresh_token("1//kept"));
    state_.token.emplace("ya29.stale", now_ - seconds(1));
    testing::internal::CaptureStderr();
    auto t = gd::get_access_token(state_);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "error.gdrive.tokenRefreshFailed|status=" + kelvo::http_status_text(status));
    EXPECT_EQ(err, "token refresh failed (" + kelvo::http_status_text(status) + ")\n");
    EXPECT_EQ(stored(), "1//kept");
    ASSERT_TRUE(state_.token);
    // The old token is left in place but is past its expiry, so keeping it does not mean it will
    // be handed out.
    EXPECT_EQ(state_.token->access_token.view(), "ya29.stale");
  }
}

// A successful status is not enough: the reply must parse before anything is cached. A malformed
// answer does not count as a refusal, so the refresh token stays.
TEST_F(DriveRefresh, ReplyWithoutAnAccessTokenCachesNothing) {
  web(fake_web::bytes(R"({"expires_in":3600,"token_type":"Bearer"})", "application/json"));
  ASSERT_TRUE(gd::store_refresh_token("1//r"));
  auto t = gd::get_access_token(state_);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "token parse: missing field `access_token` at line 1 column 41");
  EXPECT_FALSE(state_.token);
  EXPECT_EQ(stored(), "1//r");
}

TEST_F(DriveRefresh, BrokenRepliesNeverReachTheTextOrStandardError) {
  // Stored once for all the rounds. If one broken reply removed it, the next round would fail with
  // the not-connected error and miss the expected prefix.
  ASSERT_TRUE(gd::store_refresh_token("1//r"));
  for (const auto& body : marked_replies()) {
    SCOPED_TRACE(body);
    web(fake_web::bytes(body, "application/json"));
    testing::internal::CaptureStderr();
    auto t = gd::get_access_token(state_);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(t);
    // Finding the prefix at position 0 means that the text starts with it, which shows that the
    // failure came from reading the reply and not from the request.
    EXPECT_EQ(t.error().rfind("token parse: ", 0), 0u) << t.error();
    EXPECT_EQ(t.error().find("MARKER"), std::string::npos) << t.error();
    EXPECT_EQ(err.find("MARKER"), std::string::npos) << err;
    EXPECT_FALSE(state_.token);
  }
}

// With no reply at all there is nothing to say that the token was refused, so it stays in the
// keyring. The prefix sets this case apart from an error status and from an unreadable reply.
TEST_F(DriveRefresh, TransportFailureKeepsBoth) {
  state_.config.token_url = "https://127.0.0.1:1/token";
  ASSERT_TRUE(gd::store_refresh_token("1//r"));
  auto t = gd::get_access_token(state_);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().rfind("token refresh request: ", 0), 0u) << t.error();
  EXPECT_EQ(stored(), "1//r");
}

TEST_F(DriveRefresh, RevokedCredentialsAreClearedQuietly) {
  ASSERT_TRUE(gd::store_refresh_token("1//r"));
  // This token has 100 seconds left, so it would go on being handed out if only the keyring entry
  // were removed.
  state_.token.emplace("ya29.fresh", now_ + seconds(100));
  gd::clear_revoked_credentials(state_);
  EXPECT_EQ(stored(), "error.gdrive.notConnectedReauth");
  EXPECT_FALSE(state_.token);
  gd::clear_revoked_credentials(state_);  // nothing left: still quiet
  EXPECT_FALSE(state_.token);
}

}  // namespace
