// The browser sign-in: PKCE values, the HTML answers, the loopback listener
// driven over raw sockets, and the code exchange against the loopback Google.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "fakes/fake_google.hpp"
#include "google_drive/keyring.hpp"
#include "google_drive/signin.hpp"
#include "harness.hpp"
#include "keyring_lock.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "process.hpp"
#include "vault_helpers.hpp"

namespace g = kelvo::google_drive;
using namespace std::chrono_literals;
using kelvo::shell::Json;

namespace {

// A browser's end of one connection to the listener.
class Peer {
 public:
  explicit Peer(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void end_writes() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the listener closes the connection.
  std::string read_all() {
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    for (;;) {
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

bool port_closes(std::uint16_t port) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (!Peer(port).connected()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string form_value(const std::string& address, const std::string& key) {
  std::smatch m;
  const std::regex re("[?&]" + key + "=([^&]*)");
  if (!std::regex_search(address, m, re)) return "";
  std::string v = m[1];
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size()) {
      out.push_back(static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(v[i] == '+' ? ' ' : v[i]);
    }
  }
  return out;
}

struct Event {
  std::string name;
  Json payload;
};

class Signin : public ::testing::Test {
 protected:
  void SetUp() override {
    h.bridge().set_dispatcher(kelvo::lib::dispatch);
    auto& c = state->config;
    c.client_id = "kelvo-test-client";
    c.client_secret.clear();
    c.auth_url = "https://127.0.0.1:9/o/oauth2/v2/auth";
    c.token_url = "https://127.0.0.1:9/token";
    c.scope = "https://www.googleapis.com/auth/drive.appdata";
    c.signin_timeout = 30s;
    int id = 9000;
    for (const char* e : {"gdrive:auth-complete", "gdrive:auth-error"}) {
      h.send({{"id", ++id}, {"cmd", "shell:event|listen"}, {"args", {{"event", e}, {"handler", id}}}});
    }
    collect();
  }
  void TearDown() override { g::gdrive_auth_cancel(*state); }

  struct Started {
    std::string address;
    std::uint16_t port = 0;
    std::string expected_state;
  };
  Started start() {
    auto r = g::gdrive_auth_url(h.app(), state, [this] { return may_write.load(); });
    EXPECT_TRUE(r) << r.error();
    if (!r) return {};
    Started s{*r, 0, form_value(*r, "state")};
    const std::string redirect = form_value(*r, "redirect_uri");
    s.port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
    return s;
  }

  void collect() {
    static const std::string kPrefix = "window.__KELVO_IPC__&&window.__KELVO_IPC__.event(";
    for (const auto& script : h.flush()) {
      if (script.rfind(kPrefix, 0) != 0) continue;
      const std::string body = script.substr(kPrefix.size(), script.size() - kPrefix.size() - 2);
      const auto comma = body.find("\",") + 1;
      events.push_back({Json::parse(body.substr(0, comma)).get<std::string>(), Json::parse(body.substr(comma + 1))});
    }
  }
  // The first event, waiting up to `limit` for one.
  std::optional<Event> next_event(std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      collect();
      if (!events.empty()) {
        Event e = events.front();
        events.erase(events.begin());
        return e;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
  std::string error_text(std::chrono::milliseconds limit = 10s) {
    auto e = next_event(limit);
    if (!e) return "<no event>";
    if (e->name != "gdrive:auth-error") return "<" + e->name + ">";
    return e->payload.get<std::string>();
  }
  bool quiet_for(std::chrono::milliseconds d) { return !next_event(d).has_value(); }
  // From here on, counts what is handed to the main thread while a sign-in's
  // handle is still in its slot: a page told that a sign-in ended must find
  // none pending, whatever the threads' timing.
  void watch_slot() {
    h.main().on_post = [this] {
      std::lock_guard lock(state->signin_mu);
      if (state->signin_cancel) posted_while_pending.fetch_add(1);
    };
  }

  test::Harness h;
  std::shared_ptr<kelvo::google_drive::GoogleDriveState> state = h.manage<kelvo::google_drive::GoogleDriveState>();
  std::vector<Event> events;
  std::atomic<bool> may_write{true};
  std::atomic<int> posted_while_pending{0};
};

std::string content_length(const std::string& answer) {
  std::smatch m;
  if (!std::regex_search(answer, m, std::regex("Content-Length: (\\d+)\r\n"))) return "";
  return m[1];
}

std::string request_for(const std::string& query) { return "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

}  // namespace

TEST(SigninValues, PkceAndStateHaveTheirShapes) {
  const std::regex url_safe("[A-Za-z0-9_-]{43}");
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto [verifier, challenge] = g::pkce_pair();
    EXPECT_TRUE(std::regex_match(verifier, url_safe)) << verifier;
    EXPECT_TRUE(std::regex_match(challenge, url_safe)) << challenge;
    EXPECT_EQ(challenge, g::pkce_challenge(verifier));
    const std::string state = g::random_state();
    EXPECT_TRUE(std::regex_match(state, std::regex("[0-9a-f]{64}"))) << state;
    seen.insert(verifier);
    seen.insert(state);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(SigninValues, ChallengeIsTheUrlSafeSha256OfTheVerifier) {
  EXPECT_EQ(g::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SigninValues, ErrorFragmentNamesOnlyTheStandardCodes) {
  for (const char* code : {"access_denied", "invalid_request", "unauthorized_client", "unsupported_response_type",
                           "invalid_scope", "server_error", "temporarily_unavailable"}) {
    EXPECT_EQ(g::error_response_html(code), std::string("<h1>Authorization failed</h1><p>") + code + "</p>");
  }
  for (const char* other : {"", "ACCESS_DENIED", "access_denied ", "access_denie", "<script>x</script>"}) {
    EXPECT_EQ(g::error_response_html(other), "<h1>Authorization failed</h1>") << other;
  }
}

TEST(SigninValues, AnswersHaveTheirExactLengths) {
  const std::string done =
      g::html_answer("<h1>Done!</h1><p>Kelvo is connected. You can close this tab and return to the app.</p>");
  EXPECT_EQ(content_length(done), "414");
  EXPECT_EQ(content_length(g::html_answer("<h1>Invalid state</h1>")), "350");
  EXPECT_EQ(content_length(g::html_answer(g::error_response_html("nope"))), "357");
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: 414\r\n"
      "Connection: close\r\n\r\n";
  ASSERT_EQ(done.substr(0, head.size()), head);
  EXPECT_EQ(done.size() - head.size(), 414u);
  EXPECT_EQ(done.substr(head.size(), 15), "<!DOCTYPE html>");
  EXPECT_EQ(done.substr(done.size() - 20), "</div></body></html>");
}

TEST_F(Signin, AddressCarriesTheNinePairsInOrder) {
  state->config.client_id = "id with+plus";
  const auto s = start();
  const std::string redirect = "http://127.0.0.1:" + std::to_string(s.port);
  const std::regex shape(
      "https://127\\.0\\.0\\.1:9/o/oauth2/v2/auth\\?client_id=id\\+with%2Bplus"
      "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A" +
      std::to_string(s.port) +
      "&response_type=code&scope=https%3A%2F%2Fwww\\.googleapis\\.com%2Fauth%2Fdrive\\.appdata"
      "&state=[0-9a-f]{64}&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256"
      "&access_type=offline&prompt=consent");
  EXPECT_TRUE(std::regex_match(s.address, shape)) << s.address;
  EXPECT_EQ(form_value(s.address, "redirect_uri"), redirect);
}

TEST_F(Signin, CommandsAnswerAsTheTableSays) {
  auto url = h.call("gdrive_auth_url");
  ASSERT_TRUE(url.ok) << url.value;
  EXPECT_EQ(url.value.get<std::string>().rfind(state->config.auth_url + "?client_id=kelvo-test-client&", 0), 0u);
  auto cancel = h.call("gdrive_auth_cancel");
  EXPECT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.value, Json(nullptr));
  EXPECT_EQ(state->signin_cancel, nullptr);
  EXPECT_TRUE(h.call("gdrive_auth_cancel").ok) << "nothing pending";
  auto other = h.call("gdrive_authenticate");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.value, "error.gdrive.notConfigured");

  state->config.client_id.clear();
  auto unconfigured = h.call("gdrive_auth_url");
  EXPECT_FALSE(unconfigured.ok);
  EXPECT_EQ(unconfigured.value, "error.gdrive.notConfigured");
  EXPECT_EQ(state->signin_cancel, nullptr);
  EXPECT_TRUE(quiet_for(100ms));
}

TEST_F(Signin, AnAuthAddressLibcurlRefusesFailsTheCommand) {
  state->config.auth_url = "https://[::1";
  auto r = g::gdrive_auth_url(h.app(), state, [] { return true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("build auth URL: ", 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), std::string("build auth URL: ").size());
  EXPECT_EQ(state->signin_cancel, nullptr);
  EXPECT_TRUE(quiet_for(100ms));
}

// One request from the browser and what it leads to: the page's length (none:
// closed without an answer) and the event's text.
TEST_F(Signin, RedirectsAreAnsweredAndReported) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& state)> request;
    const char* length;  // "" = no answer
    std::string text;
    const char* page_has = "";
  };
  const std::vector<Case> cases = {
      {"nothing sent", [](auto&) { return std::string(); }, "350", "error.gdrive.oauthState", "Invalid state"},
      {"the site icon first", [](auto&) { return std::string("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"); }, "350",
       "error.gdrive.oauthState"},
      {"state differing in case",
       [](const std::string& s) {
         std::string upper = s;
         for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return request_for("state=" + upper + "&code=abc");
       },
       "350", "error.gdrive.oauthState"},
      {"state one character short",
       [](const std::string& s) { return request_for("state=" + s.substr(1) + "&code=abc"); }, "350",
       "error.gdrive.oauthState"},
      {"state repeated, the last wins",
       [](const std::string& s) { return request_for("state=" + s + "&code=abc&state=x"); }, "350",
       "error.gdrive.oauthState"},
      {"error with a wrong state", [](auto&) { return request_for("error=access_denied&state=wrong"); }, "377",
       "error.gdrive.providerError|err=access_denied", "<p>access_denied</p>"},
      {"unknown error code", [](auto&) { return request_for("error=MARK%20er+x&state=z"); }, "357",
       "error.gdrive.providerError|err=MARK er x"},
      {"no code", [](const std::string& s) { return request_for("state=" + s); }, "", "missing code in redirect"},
  };
  watch_slot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = start();
    Peer browser(s.port);
    ASSERT_TRUE(browser.connected());
    browser.send(c.request(s.expected_state));
    browser.end_writes();
    const std::string answer = browser.read_all();
    EXPECT_EQ(content_length(answer), c.length) << answer;
    EXPECT_NE(answer.find(c.page_has), std::string::npos);
    EXPECT_EQ(error_text(), c.text);
    EXPECT_TRUE(port_closes(s.port));
    EXPECT_TRUE(quiet_for(50ms));
    EXPECT_EQ(state->signin_cancel, nullptr) << "the sign-in left its handle";
    EXPECT_EQ(posted_while_pending.load(), 0) << "reported while its handle was still in the slot";
  }
}

TEST_F(Signin, AnUnreadableTargetNamesOnlyTheKindOfFault) {
  const auto s = start();
  Peer browser(s.port);
  browser.send("GET :MARKER HTTP/1.1\r\n\r\n");
  const std::string answer = browser.read_all();
  EXPECT_EQ(answer, "") << "no answer";
  const std::string text = error_text();
  EXPECT_EQ(text.rfind("parse redirect URL: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("parse redirect URL: ").size());
  EXPECT_EQ(text.find("MARKER"), std::string::npos) << text;
}

TEST_F(Signin, NoBrowserBeforeTheDeadlineTimesOut) {
  state->config.signin_timeout = 1s;
  const auto s = start();
  EXPECT_EQ(error_text(5s), "error.gdrive.oauthTimeout");
  EXPECT_TRUE(port_closes(s.port));
}

TEST_F(Signin, ASilentPeerIsCutAtTheDeadline) {
  state->config.signin_timeout = 1s;
  const auto s = start();
  Peer silent(s.port);
  ASSERT_TRUE(silent.connected());
  EXPECT_EQ(error_text(5s), "error.gdrive.oauthTimeout");
  EXPECT_EQ(silent.read_all(), "") << "closed without an answer";
}

TEST_F(Signin, CancelEndsTheWaitSilently) {
  const auto s = start();
  g::gdrive_auth_cancel(*state);
  EXPECT_EQ(state->signin_cancel, nullptr);
  EXPECT_TRUE(port_closes(s.port));
  EXPECT_TRUE(quiet_for(200ms));
}

TEST_F(Signin, CancelAfterAConnectionClosesIt) {
  const auto s = start();
  Peer browser(s.port);
  ASSERT_TRUE(browser.connected());
  // Accepted: the listener closes behind its one connection.
  ASSERT_TRUE(port_closes(s.port));
  g::gdrive_auth_cancel(*state);
  EXPECT_EQ(browser.read_all(), "");
  EXPECT_TRUE(quiet_for(200ms));
}

TEST_F(Signin, ASecondSigninEndsTheFirstAndStaysCancellable) {
  const auto first = start();
  const auto second = start();
  EXPECT_NE(first.port, second.port);
  EXPECT_TRUE(port_closes(first.port));
  EXPECT_TRUE(quiet_for(200ms)) << "the first ends without an event";
  ASSERT_NE(state->signin_cancel, nullptr) << "the first's clean-up took the second's handle";

  // The second is still served and reports.
  Peer browser(second.port);
  browser.send("GET /favicon.ico HTTP/1.1\r\n\r\n");
  EXPECT_EQ(content_length(browser.read_all()), "350");
  EXPECT_EQ(error_text(), "error.gdrive.oauthState");

  // And a third, after a replaced second, is cancelled by the command.
  const auto third = start();
  const auto fourth = start();
  EXPECT_TRUE(port_closes(third.port));
  ASSERT_NE(state->signin_cancel, nullptr) << "the third's clean-up took the fourth's handle";
  g::gdrive_auth_cancel(*state);
  EXPECT_TRUE(port_closes(fourth.port));
  EXPECT_TRUE(quiet_for(200ms));
}

namespace {

// The sign-in against the loopback Google: the test plays the browser,
// following the authorization address to its redirect.
class SigninExchange : public Signin {
 protected:
  void SetUp() override {
    Signin::SetUp();
    // No desktop keyring unless the private one is up, and then one user of it at a time.
    if (keyring()) {
      keyring_lock.emplace();
      (void)g::delete_refresh_token();
    } else {
      env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
    }
    use_fake();
  }
  void TearDown() override {
    Signin::TearDown();
    if (keyring()) (void)g::delete_refresh_token();
  }
  void use_fake() {
    auto& c = state->config;
    c.auth_url = fake->auth_url();
    c.token_url = fake->token_url();
    c.files_url = fake->base_url() + "/drive/v3/files";
    c.upload_url = fake->base_url() + "/upload/drive/v3/files";
    c.client_id = fake->options().client_id;
    c.client_secret = fake->options().client_secret;
    c.net.trust_file = fake->options().ca_file;
    c.retry_base = 1ms;
    c.retry_cap = 5ms;
  }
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
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, fake->options().ca_file.c_str());
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t a, size_t b, void*) { return a * b; });
    std::string location;
    if (curl_easy_perform(curl) == CURLE_OK) {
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
    if (location.rfind(base, 0) != 0) return "";
    Peer browser(s.port);
    browser.send("GET " + location.substr(base.size()) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                 "\r\n\r\n");
    return browser.read_all();
  }
  bool token_cached() {
    std::lock_guard lock(state->token_mu);
    return state->token.has_value();
  }
  static bool keyring() { return std::getenv("KELVO_TEST_KEYRING") != nullptr; }

  std::optional<test::KeyringLock> keyring_lock;
  test::EnvGuard env;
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
    if (keyring()) (void)g::delete_refresh_token();
    const std::string page = sign_in();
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
  if (!keyring()) GTEST_SKIP() << "needs the private keyring (KELVO_TEST_KEYRING)";
  may_write = false;
  EXPECT_EQ(content_length(sign_in()), "414");
  EXPECT_EQ(error_text(), "instance lock not held");
  EXPECT_EQ(fake->count(fake_google::Call::List), 0u);
}

TEST_F(SigninExchange, ARefusedExchangeIsReportedWithItsStatusOnly) {
  fake->fail_next(fake_google::Call::Token,
                  fake_web::status(400, R"({"error":"invalid_grant","error_description":"MARKER-7"})"));
  testing::internal::CaptureStderr();
  const std::string page = sign_in();
  const std::string text = error_text();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(content_length(page), "414") << "the browser already shows success";
  EXPECT_EQ(text, "error.gdrive.tokenExchangeFailed|status=400 Bad Request");
  EXPECT_NE(err.find("Token exchange failed (400 Bad Request)\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("MARKER-7"), std::string::npos) << err;
  EXPECT_FALSE(token_cached());
}

TEST_F(SigninExchange, AnUnreachableTokenEndpointIsATransportFailure) {
  state->config.token_url = "https://127.0.0.1:1/token";
  const auto s = start();
  const std::string location = authorize(s.address);
  Peer browser(s.port);
  const std::string base = "http://127.0.0.1:" + std::to_string(s.port);
  ASSERT_EQ(location.rfind(base, 0), 0u) << location;
  browser.send("GET " + location.substr(base.size()) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(content_length(browser.read_all()), "414");
  const std::string text = error_text();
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
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(text.find("MARKER"), std::string::npos) << text;
    EXPECT_EQ(err.find("MARKER"), std::string::npos) << err;
    EXPECT_FALSE(token_cached());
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
  for (const auto& held : {fake_google::stall(), refused_late}) {
    SCOPED_TRACE(held.stall == fake_web::Stall::silent ? "no answer" : "a late refusal");
    fake->fail_next(fake_google::Call::Token, held);
    const auto s = start();
    const std::string location = authorize(s.address);
    const std::string base = "http://127.0.0.1:" + std::to_string(s.port);
    ASSERT_EQ(location.rfind(base, 0), 0u) << location;
    fake->clear_requests();
    fake->hold_answers();
    Peer browser(s.port);
    browser.send("GET " + location.substr(base.size()) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(content_length(browser.read_all()), "414");
    const bool reached = fake->wait_for_requests(1, 5s);
    g::gdrive_auth_cancel(*state);
    fake->release_answers();
    ASSERT_TRUE(reached) << "the exchange never reached the token endpoint";
    EXPECT_TRUE(quiet_for(1500ms));
    EXPECT_FALSE(token_cached());
    if (keyring()) {
      EXPECT_FALSE(g::load_refresh_token());
    }
  }
}

TEST_F(SigninExchange, ASecondSigninStillCompletesAfterTheFirstIsReplaced) {
  if (!keyring()) GTEST_SKIP() << "needs the private keyring (KELVO_TEST_KEYRING)";
  const auto first = start();
  EXPECT_EQ(content_length(sign_in()), "414");
  EXPECT_TRUE(port_closes(first.port));
  auto e = next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "gdrive:auth-complete") << e->payload;
  EXPECT_TRUE(quiet_for(200ms)) << "the first sign-in spoke";
  EXPECT_TRUE(g::load_refresh_token());
}
