// The browser sign-in's code exchange against the loopback Google.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gdrive_signin_fixture.hpp"

namespace test::signin {
namespace {

// The sign-in against the loopback Google: the test plays the browser,
// following the authorization address to its redirect.
class SigninExchange : public Signin {
 protected:
  // The base runs first because use_fake writes into state's configuration. The keyring is settled
  // before any test can store a token: either the private one, emptied, or none that can be
  // reached.
  void SetUp() override {
    Signin::SetUp();
    // No desktop keyring unless the private one is up, and then one user of it at a time.
    if (keyring()) {
      // Held until the fixture is destroyed, which is after TearDown, so the deletion there still
      // happens under the lock.
      keyring_lock.emplace();
      (void)g::delete_refresh_token();
    } else {
      // No socket exists at this path, so keyring calls fail instead of reaching the keyring of
      // whoever runs the tests.
      env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
    }
    use_fake();
  }
  void TearDown() override {
    Signin::TearDown();
    if (keyring()) (void)g::delete_refresh_token();
  }
  // Points every address, the client's identity and the trusted certificate at the current fake.
  // These belong to one instance, so this must run again whenever fake is replaced.
  void use_fake() {
    auto& c = state->config;
    c.auth_url = fake->auth_url();
    c.token_url = fake->token_url();
    c.files_url = fake->base_url() + "/drive/v3/files";
    c.upload_url = fake->base_url() + "/upload/drive/v3/files";
    c.client_id = fake->options().client_id;
    c.client_secret = fake->options().client_secret;
    c.net.trust_file = fake->options().ca_file;
    // Keeps the waits between retries to a few milliseconds, so tests with faults do not sit
    // through real back-off.
    c.retry_base = 1ms;
    c.retry_cap = 5ms;
  }
  // The new fake is built before the assignment destroys the old one. Its request counts start
  // from zero, which lets a test expect exactly one token call per round.
  void restart_fake(std::string client_secret) {
    auto o = options();
    o.client_secret = std::move(client_secret);
    fake = std::make_unique<fake_google::FakeGoogle>(o);
    use_fake();
  }
  fake_google::FakeGoogle::Options options() {
    fake_google::FakeGoogle::Options o;
    o.ca_file = (data.root() / "fake-ca.pem").string();
    return o;
  }

  // The Location the authorization endpoint answers.
  std::string authorize(const std::string& address) {
    CURL* curl = curl_easy_init();
    // libcurl does not follow redirects unless told to, so the transfer ends at the redirect
    // itself and its target can be read below. If anything fails, the result is an empty string.
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, fake->options().ca_file.c_str());
    // Discards the body. The callback must return the full size, as any other number makes libcurl
    // abort the transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t a, size_t b, void*) { return a * b; });
    std::string location;
    if (curl_easy_perform(curl) == CURLE_OK) {
      // The string belongs to the curl handle, so it is copied into location before the cleanup
      // frees it.
      char* to = nullptr;
      if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &to) == CURLE_OK && to) location = to;
    }
    curl_easy_cleanup(curl);
    return location;
  }
  // Sign-in started, the consent given, the redirect taken: the browser's page.
  std::string sign_in() {
    const auto s = start();
    const std::string location = authorize(s.address);
    const std::string base = "http://127.0.0.1:" + std::to_string(s.port);
    EXPECT_EQ(location.rfind(base + "/?code=", 0), 0u) << location;
    // The EXPECT above does not stop the function, and substr throws when it starts past the end,
    // as it would for an empty location.
    if (location.rfind(base, 0) != 0) return "";
    Peer browser(s.port);
    // Cutting off the base leaves the request target: with port 40000 the base has 22 characters,
    // and what remains starts at "/?code=".
    browser.send("GET " + location.substr(base.size()) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                 "\r\n\r\n");
    return browser.read_all();
  }
  bool token_cached() {
    std::lock_guard lock(state->token_mu);
    return state->token.has_value();
  }
  // Only the variable's presence counts; set to an empty value it still means yes.
  static bool keyring() { return std::getenv("KELVO_TEST_KEYRING") != nullptr; }

  std::optional<test::KeyringLock> keyring_lock;
  test::EnvGuard env;
  // Must stay declared before fake: members are initialized in order, and fake's initializer calls
  // options(), which reads data.root().
  test::TempDataDir data;
  std::unique_ptr<fake_google::FakeGoogle> fake = std::make_unique<fake_google::FakeGoogle>(options());
};

}  // namespace

// The exchange as the token endpoint checks it (fields in order, the verifier
// against the challenge, the client secret last and only when there is one),
// then the tokens stored and the first-connection step run.
TEST_F(SigninExchange, CompletesThroughTheFakeWithTheTokensStored) {
  watch_slot();
  for (const char* secret : {"", "kelvo-test-secret"}) {
    SCOPED_TRACE(std::string("client secret \"") + secret + "\"");
    restart_fake(secret);
    // A token left by the first round would let the load below succeed even if the second round
    // stored nothing.
    if (keyring()) (void)g::delete_refresh_token();
    const std::string page = sign_in();
    // 414 is the length of the success page. The page does not wait for the exchange to succeed,
    // so the outcome has to be taken from the event.
    EXPECT_EQ(content_length(page), "414");
    EXPECT_NE(page.find("<h1>Done!</h1>"), std::string::npos);
    auto e = next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(fake->count(fake_google::Call::Token), 1u);
    EXPECT_EQ(fake->violations(), std::vector<std::string>{});
    EXPECT_EQ(state->signin_cancel, nullptr);
    EXPECT_EQ(posted_while_pending.load(), 0) << "reported while its handle was still in the slot";
    if (!keyring()) {
      // Without a keyring the store fails, after an accepted exchange.
      EXPECT_EQ(e->name, "gdrive:auth-error");
      EXPECT_EQ(e->payload.get<std::string>().rfind("keyring ", 0), 0u) << e->payload;
      continue;
    }
    EXPECT_EQ(e->name, "gdrive:auth-complete") << e->payload;
    EXPECT_EQ(e->payload, Json(nullptr));
    auto stored = g::load_refresh_token();
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_FALSE(stored->empty());
    EXPECT_TRUE(token_cached());
  }
}

TEST_F(SigninExchange, WithoutTheInstanceLockTheFirstConnectionStepIsNotRun) {
  // Without a keyring, storing the token fails first, and its error would arrive instead of the
  // one about the lock.
  if (!keyring()) GTEST_SKIP() << "needs the private keyring (KELVO_TEST_KEYRING)";
  may_write = false;
  EXPECT_EQ(content_length(sign_in()), "414");
  EXPECT_EQ(error_text(), "instance lock not held");
  // No file listing was requested, so the first-connection step did not get as far as Drive.
  EXPECT_EQ(fake->count(fake_google::Call::List), 0u);
}

TEST_F(SigninExchange, ARefusedExchangeIsReportedWithItsStatusOnly) {
  fake->fail_next(fake_google::Call::Token,
                  fake_web::status(400, R"({"error":"invalid_grant","error_description":"MARKER-7"})"));
  testing::internal::CaptureStderr();
  const std::string page = sign_in();
  const std::string text = error_text();
  // Ended only after error_text() has returned, so that what the exchange writes before reporting
  // is caught.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(content_length(page), "414") << "the browser already shows success";
  EXPECT_EQ(text, "error.gdrive.tokenExchangeFailed|status=400 Bad Request");
  // The line break right after the status shows that nothing from the reply is appended to the
  // line.
  EXPECT_NE(err.find("Token exchange failed (400 Bad Request)\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("MARKER-7"), std::string::npos) << err;
  EXPECT_FALSE(token_cached());
}

TEST_F(SigninExchange, AnUnreachableTokenEndpointIsATransportFailure) {
  // Only the token address is moved to a port where nothing should answer. Authorization still
  // goes to the fake, so the sign-in gets a real code and fails at the exchange.
  state->config.token_url = "https://127.0.0.1:1/token";
  const auto s = start();
  const std::string location = authorize(s.address);
  Peer browser(s.port);
  const std::string base = "http://127.0.0.1:" + std::to_string(s.port);
  ASSERT_EQ(location.rfind(base, 0), 0u) << location;
  browser.send("GET " + location.substr(base.size()) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(content_length(browser.read_all()), "414");
  const std::string text = error_text();
  // No HTTP status exists here, so the text has its own prefix instead of the tokenExchangeFailed
  // form used for a refusal.
  EXPECT_EQ(text.rfind("token exchange request: ", 0), 0u) << text;
}

// Token replies that cannot be used: nothing is stored or cached, and no byte
// of the reply reaches the text or the standard error.
TEST_F(SigninExchange, UnusableTokenRepliesStoreNothing) {
  struct Case {
    const char* name;
    std::string body;
    std::string text_prefix;
    std::string text = {};  // the whole text, where it is fixed
  };
  const std::vector<Case> cases = {
      {"cut short", R"({"access_token":"MARKER-9","refresh_token":"MARKER-9)", "parse token: "},
      {"a repeated key", R"({"access_token":"MARKER-9","access_token":"MARKER-9","refresh_token":"r"})",
       "parse token: "},
      {"no access token", R"({"refresh_token":"MARKER-9"})",
       "parse token: ", "parse token: missing field `access_token` at line 1 column 28"},
      {"no refresh token", R"({"access_token":"MARKER-9","expires_in":3600})", "error.gdrive.noRefreshToken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->fail_next(fake_google::Call::Token, fake_web::bytes(c.body, "application/json"));
    testing::internal::CaptureStderr();
    const std::string page = sign_in();
    const std::string text = error_text();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(content_length(page), "414");
    EXPECT_EQ(text.rfind(c.text_prefix, 0), 0u) << text;
    // Column 28 is the closing brace of {"refresh_token":"MARKER-9"}: 1 + 15 + 1 + 10 characters
    // come before it, and the missing field is noticed only there.
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(text.find("MARKER"), std::string::npos) << text;
    EXPECT_EQ(err.find("MARKER"), std::string::npos) << err;
    EXPECT_FALSE(token_cached());
    // Without a keyring the load fails in any case and would prove nothing.
    if (keyring()) {
      EXPECT_FALSE(g::load_refresh_token());
    }
  }
}

// The token call held at the endpoint, then the sign-in cancelled: the
// transfer is abandoned, and a refusal let through (released once the
// cancel is in) would have been reported.
TEST_F(SigninExchange, CancelDuringTheExchangeEmitsNothingAndStoresNothing) {
  const auto refused_late = fake_web::status(400, R"({"error":"invalid_grant"})");
  // Counts the sign-ins begun in this test, since quiet_once_gone is given the running total: 1,
  // then 2.
  int runs = 0;
  for (const auto& held : {fake_google::stall(), refused_late}) {
    ++runs;
    SCOPED_TRACE(held.stall == fake_web::Stall::silent ? "no answer" : "a late refusal");
    fake->fail_next(fake_google::Call::Token, held);
    const auto s = start();
    const std::string location = authorize(s.address);
    const std::string base = "http://127.0.0.1:" + std::to_string(s.port);
    ASSERT_EQ(location.rfind(base, 0), 0u) << location;
    // The authorization was a request too. Left in the list, it would satisfy the wait for one
    // request before the exchange had begun.
    fake->clear_requests();
    // Set before the browser hands over the code, so the token endpoint cannot answer ahead of the
    // cancel.
    fake->hold_answers();
    Peer browser(s.port);
    browser.send("GET " + location.substr(base.size()) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(content_length(browser.read_all()), "414");
    // Kept and asserted later, because an ASSERT here would leave the test with the answers still
    // held.
    const bool reached = fake->wait_for_requests(1, 5s);
    // Must come before release_answers; the other way round, the late refusal could be reported
    // before the cancel takes effect.
    g::gdrive_auth_cancel(*state);
    fake->release_answers();
    ASSERT_TRUE(reached) << "the exchange never reached the token endpoint";
    EXPECT_TRUE(quiet_once_gone(runs));
    EXPECT_FALSE(token_cached());
    if (keyring()) {
      EXPECT_FALSE(g::load_refresh_token());
    }
  }
}

TEST_F(SigninExchange, ASecondSigninStillCompletesAfterTheFirstIsReplaced) {
  if (!keyring()) GTEST_SKIP() << "needs the private keyring (KELVO_TEST_KEYRING)";
  const auto first = start();
  // sign_in() starts a second sign-in, which replaces the first one; no browser ever visited the
  // first.
  EXPECT_EQ(content_length(sign_in()), "414");
  EXPECT_TRUE(port_closes(first.port));
  auto e = next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "gdrive:auth-complete") << e->payload;
  // Both sign-ins must be gone, and the one event was taken above, so anything further would have
  // come from the replaced one.
  EXPECT_TRUE(quiet_once_gone(2)) << "the first sign-in spoke";
  EXPECT_TRUE(g::load_refresh_token());
}

}  // namespace test::signin
