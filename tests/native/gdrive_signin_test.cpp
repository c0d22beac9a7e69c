// The browser sign-in: PKCE values, the HTML answers and the loopback
// listener driven over raw sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gdrive_signin_fixture.hpp"

namespace test::signin {

// The SigninValues cases call the helpers directly; the Signin cases run a real sign-in. There
// start() opens the listener and gives its port and expected state, a Peer plays the browser on
// that port, and the outcome is read on two sides: the page the browser gets and the event the
// application sends. An expected event has to be taken with error_text() before quiet_once_gone(),
// which fails while one is still queued. The number given to quiet_once_gone() counts the runs
// since the test began, because the fixture's counter is not reset between sign-ins.
TEST(SigninValues, PkceAndStateHaveTheirShapes) {
  // A SHA-256 digest has 256 bits, and unpadded base64 carries 6 bits a character: 42 characters
  // cover 252 bits and a 43rd the last 4. The verifier is held to the same length and alphabet.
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
  // Four rounds insert a verifier and a state each, so one repeated value would leave fewer than
  // 8.
  EXPECT_EQ(seen.size(), 8u);
}

TEST(SigninValues, ChallengeIsTheUrlSafeSha256OfTheVerifier) {
  // This is the worked example of the PKCE standard, RFC 7636, so the result is compared with a
  // value that did not come from this code.
  EXPECT_EQ(g::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SigninValues, ErrorFragmentNamesOnlyTheStandardCodes) {
  for (const char* code : {"access_denied", "invalid_request", "unauthorized_client", "unsupported_response_type",
                           "invalid_scope", "server_error", "temporarily_unavailable"}) {
    EXPECT_EQ(g::error_response_html(code), std::string("<h1>Authorization failed</h1><p>") + code + "</p>");
  }
  // Near misses: the match is on the whole text and heeds case and blanks. What does not match is
  // left out of the page altogether, so markup from a redirect is not echoed into it.
  for (const char* other : {"", "ACCESS_DENIED", "access_denied ", "access_denie", "<script>x</script>"}) {
    EXPECT_EQ(g::error_response_html(other), "<h1>Authorization failed</h1>") << other;
  }
}

TEST(SigninValues, AnswersHaveTheirExactLengths) {
  const std::string done =
      g::html_answer("<h1>Done!</h1><p>Kelvo is connected. You can close this tab and return to the app.</p>");
  // The page around a fragment takes 328 bytes. The fragment here has 86, giving 414; "<h1>Invalid
  // state</h1>" has 22, giving 350; the bare failure heading has 29, giving 357. A change to the
  // shared page moves all these numbers and those in the redirect cases below.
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
  // A blank and a plus sign tell the encodings apart: the blank must become "+" and the plus
  // "%2B", or the two would read the same once decoded.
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
  // regex_match has to cover the whole address, so an extra, missing or moved pair fails.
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
  EXPECT_TRUE(quiet_once_gone(1));
}

TEST_F(Signin, AnAuthAddressLibcurlRefusesFailsTheCommand) {
  state->config.auth_url = "https://[::1";
  // Called directly, as start() would itself record a failure when no address comes back.
  auto r = g::gdrive_auth_url(h.app(), state, [] { return true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("build auth URL: ", 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), std::string("build auth URL: ").size());
  EXPECT_EQ(state->signin_cancel, nullptr);
  // The count has to reach 1 although no address was returned: a start that fails also runs
  // on_signin_gone.
  EXPECT_TRUE(quiet_once_gone(1));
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
  // The order of the checks shows here. An error parameter is reported even with a wrong state,
  // then the state is compared, and only then is a missing code noticed, which closes the
  // connection without a page. An unknown error code reaches the event decoded, "MARK%20er+x" as
  // "MARK er x", but not the page, hence 357; the known one adds a 20-byte paragraph, hence 377.
  const std::vector<Case> cases = {
      {"nothing sent", [](auto&) { return std::string(); }, "350", "error.gdrive.oauthState", "Invalid state"},
      {"the site icon first", [](auto&) { return std::string("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"); }, "350",
       "error.gdrive.oauthState"},
      {"state differing in case",
       [](const std::string& s) {
         // Upper-casing changes only the digits a to f, so the case relies on at least one of them
         // among the 64, which a random state all but surely has.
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
  int runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++runs;
    const auto s = start();
    Peer browser(s.port);
    ASSERT_TRUE(browser.connected());
    browser.send(c.request(s.expected_state));
    // Closes only the sending side: the listener sees the end of the request, which the case that
    // sends nothing depends on, while the answer can still be read.
    browser.end_writes();
    const std::string answer = browser.read_all();
    EXPECT_EQ(content_length(answer), c.length) << answer;
    // An empty page_has is found at position 0 of any answer, even an empty one, so it checks
    // nothing for the cases that leave it out.
    EXPECT_NE(answer.find(c.page_has), std::string::npos);
    EXPECT_EQ(error_text(), c.text);
    EXPECT_TRUE(port_closes(s.port));
    EXPECT_TRUE(quiet_once_gone(runs));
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
  // Within the usual wait, far short of the fixture's 30 s.
  EXPECT_EQ(error_text(), "error.gdrive.oauthTimeout");
  EXPECT_TRUE(port_closes(s.port));
}

// Whichever of the deadline and the read limit comes first cuts a peer that
// connects and says nothing; the other stays at the fixture's 30 s.
TEST_F(Signin, ASilentPeerIsCutAtTheDeadlineOrTheReadLimit) {
  struct Case {
    const char* name;
    std::chrono::seconds deadline;
    std::chrono::milliseconds read_limit;
  };
  // error_text() waits 10 s, so a run that heeded only the bound set to 30 s would give "<no
  // event>" instead of the timeout.
  for (const Case c : {Case{"the deadline", 1s, 30s}, Case{"the read limit", 30s, 1s}}) {
    SCOPED_TRACE(c.name);
    state->config.signin_timeout = c.deadline;
    state->config.signin_read_limit = c.read_limit;
    const auto s = start();
    // Its sending side stays open, unlike the case above that sends nothing and ends its writes:
    // that one gets the invalid-state page, this one no page.
    Peer silent(s.port);
    ASSERT_TRUE(silent.connected());
    EXPECT_EQ(error_text(), "error.gdrive.oauthTimeout");
    EXPECT_EQ(silent.read_all(), "") << "closed without an answer";
  }
}

TEST_F(Signin, CancelEndsTheWaitSilently) {
  const auto s = start();
  g::gdrive_auth_cancel(*state);
  // The slot is empty as soon as the cancel returns, while the port may close a little later, so
  // port_closes() polls for it.
  EXPECT_EQ(state->signin_cancel, nullptr);
  EXPECT_TRUE(port_closes(s.port));
  EXPECT_TRUE(quiet_once_gone(1));
}

TEST_F(Signin, CancelAfterAConnectionClosesIt) {
  const auto s = start();
  Peer browser(s.port);
  ASSERT_TRUE(browser.connected());
  // Accepted: the listener closes behind its one connection.
  ASSERT_TRUE(port_closes(s.port));
  g::gdrive_auth_cancel(*state);
  EXPECT_EQ(browser.read_all(), "");
  EXPECT_TRUE(quiet_once_gone(1));
}

TEST_F(Signin, ASecondSigninEndsTheFirstAndStaysCancellable) {
  const auto first = start();
  const auto second = start();
  EXPECT_NE(first.port, second.port);
  EXPECT_TRUE(port_closes(first.port));
  // Waiting for the first run to be gone has to come before the look at the slot: only then has
  // its clean-up had the chance to clear a handle that is not its own.
  EXPECT_TRUE(quiet_once_gone(1)) << "the first ends without an event";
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
  // All four gone: the second reported above, the others said nothing.
  EXPECT_TRUE(quiet_once_gone(4));
}

}  // namespace test::signin
