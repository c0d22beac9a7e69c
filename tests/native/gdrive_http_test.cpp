// The Google request client against the loopback web: what goes on the wire,
// how each kind of answer or failure comes back, the body cap, no redirects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fakes/fake_web.hpp"
#include "google_drive/http.hpp"
#include "held_until_return.hpp"
#include "test_values.hpp"

namespace {

using kelvo::SecretBytes;
using kelvo::google_drive::form_escape;
using kelvo::google_drive::form_query;
using kelvo::google_drive::GoogleConfig;
using kelvo::google_drive::http_send;
using kelvo::google_drive::HttpOutcome;
using kelvo::google_drive::HttpRequest;

using test::bytes_of;

// Each row goes through both overloads of form_escape. Letters, digits and * - . _ pass unchanged,
// a space becomes +, and the other bytes in the table become % with two uppercase hex digits.
// Escaping works on bytes, not characters: the two-byte é comes out as %C3%A9. The last row gives
// its length because a plain literal would end at the zero byte.
TEST(GdriveForm, EscapesAsAnHtmlForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"AZaz09*-._", "AZaz09*-._"},
      {" ", "+"},
      {"~", "%7E"},
      {"+%&=/?#", "%2B%25%26%3D%2F%3F%23"},
      {"files(id,modifiedTime)", "files%28id%2CmodifiedTime%29"},
      {"name = 'vault.kelvo'", "name+%3D+%27vault.kelvo%27"},
      {"\xc3\xa9\x01\xff", "%C3%A9%01%FF"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& [text, want] : cases) {
    // The target starts as "x" to show that form_escape appends and leaves what is already there:
    // for a space the result has to be "x+".
    std::string out = "x";
    form_escape(out, text);
    EXPECT_EQ(out, "x" + want) << text;
    SecretBytes secret;
    form_escape(secret, text);
    EXPECT_EQ(secret.view(), want) << text;
  }
  EXPECT_EQ(form_query({}), "");
  // Pairs keep the order they were given in, a repeated name stays repeated, and an empty value
  // still gets its equals sign.
  EXPECT_EQ(form_query({{"b", "1 2"}, {"a", ""}, {"a", "x&y"}}), "b=1+2&a=&a=x%26y");
}

// Gives each test its own fake web on loopback. config_ names the same CA path that the fake web
// receives, so a request sent with config_ accepts its certificate, while one sent with a default
// GoogleConfig does not.
class GdriveHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side from using, or removing, one
    // another's CA file.
    ca_ = std::filesystem::temp_directory_path() / ("gdrive-http-ca-" + std::to_string(::getpid()) + ".pem");
    web_ = std::make_unique<fake_web::FakeWeb>(fake_web::FakeWeb::Options{ca_.string()});
    config_.net.trust_file = ca_.string();
  }
  void TearDown() override {
    // The server goes before its CA file, so the file is not removed under a running server.
    web_.reset();
    std::filesystem::remove(ca_);
  }

  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(web_->port()) + std::string(path);
  }

  HttpRequest get(std::string_view path) const {
    HttpRequest r;
    r.url = url(path);
    return r;
  }

  std::filesystem::path ca_;
  std::unique_ptr<fake_web::FakeWeb> web_;
  GoogleConfig config_;
};

// Three requests differ in what they leave out: the GET has no body, the POST no bearer, and the
// PATCH has a content type but no body. What was left out is checked on the wire as well as what
// was set.
TEST_F(GdriveHttp, SendsOnlyWhatTheCallAsksFor) {
  web_->route("*", "/get", fake_web::bytes("{}", "application/json"));
  web_->route("*", "/post", fake_web::bytes("{}", "application/json"));
  web_->route("*", "/patch", fake_web::bytes("{}", "application/json"));
  const std::string token = "ya29.secret-token";
  // Over a mebibyte: libcurl would otherwise wait for a 100 Continue first.
  const std::string big(1536 * 1024, 'b');

  HttpRequest g = get("/get");
  // The query is given unescaped; http_send does the form escaping, so the target checked below
  // holds name+%3D+%27x%27.
  g.query = {{"spaces", "appDataFolder"}, {"q", "name = 'x'"}};
  g.bearer = bytes_of(token);
  HttpRequest p = get("/post");
  p.method = "POST";
  p.content_type = "multipart/related; boundary=B";
  p.body = bytes_of(big);
  HttpRequest u = get("/patch");
  u.method = "PATCH";
  u.content_type = "application/octet-stream";
  u.bearer = bytes_of(token);

  for (const HttpRequest* r : {&g, &p, &u}) {
    auto out = http_send(*r, config_);
    ASSERT_EQ(out.kind, HttpOutcome::Answered) << r->url << ": " << out.error;
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body.view(), "{}");
  }
  auto reqs = web_->requests();
  // Has to stop the test on a mismatch, because the checks below index into the list. The calls
  // ran one after another, so the entries stand in the order GET, POST, PATCH.
  ASSERT_EQ(reqs.size(), 3u);

  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/get?spaces=appDataFolder&q=name+%3D+%27x%27");
  EXPECT_EQ(reqs[0].header("authorization").value_or(""), "Bearer " + token);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].target, "/post");
  // Tests that the header is absent, which an empty value would not satisfy.
  EXPECT_FALSE(reqs[1].header("authorization"));
  EXPECT_EQ(reqs[1].header("content-type").value_or(""), "multipart/related; boundary=B");
  EXPECT_EQ(reqs[1].body.size(), big.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies of 1,572,864 bytes.
  EXPECT_TRUE(reqs[1].body == big);
  EXPECT_EQ(reqs[2].method, "PATCH");
  EXPECT_EQ(reqs[2].header("content-type").value_or(""), "application/octet-stream");
  // A PATCH without a body still has to state a length of zero.
  EXPECT_EQ(reqs[2].header("content-length").value_or(""), "0");
  for (const auto& r : reqs) {
    // Nothing of libcurl's own beyond the bare framing.
    for (const char* name : {"user-agent", "accept", "expect", "accept-encoding", "cookie", "proxy-authorization"}) {
      EXPECT_FALSE(r.header(name)) << r.target << " sent " << name;
    }
    for (const auto& [k, v] : r.headers) {
      EXPECT_NE(v, "") << r.target << " sent an empty " << k;
    }
  }
}

// Requests one after another share an open connection; one the server
// closed is replaced; a request that trusts less never rides on a
// connection made under a wider trust.
TEST_F(GdriveHttp, AnOpenConnectionIsUsedAgain) {
  web_->route("*", "/a", fake_web::bytes("{}", "application/json"));
  fake_web::Reply closing = fake_web::bytes("{}", "application/json");
  // The server ends the connection after this answer, so the next request cannot ride on it.
  closing.close = true;
  web_->route("*", "/closing", closing);
  auto send = [&](std::string_view path, const GoogleConfig& config) { return http_send(get(path), config); };
  // The connection checks count from here, as differences to c0.
  const auto c0 = web_->connects();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send("/a", config_).kind, HttpOutcome::Answered);
  EXPECT_EQ(web_->connects() - c0, 1u);
  EXPECT_EQ(send("/closing", config_).kind, HttpOutcome::Answered);
  EXPECT_EQ(send("/a", config_).kind, HttpOutcome::Answered);
  // The request for /closing still rides on the first connection; the /a after it needs a new one,
  // which makes two.
  EXPECT_EQ(web_->connects() - c0, 2u);
  EXPECT_EQ(web_->requests().size(), 5u);

  GoogleConfig plain;  // no trust file: the throw-away CA is unknown
  // A connection to this very host and port is still open from the calls with config_. Reusing it
  // would give Answered, so Transport shows that the trust settings take part in the choice of
  // connection. The request count stays at 3 + 1 + 1 = 5.
  EXPECT_EQ(send("/a", plain).kind, HttpOutcome::Transport);
  EXPECT_EQ(web_->requests().size(), 5u);
}

// Any status is an answer, not a failure of the call. The body is handed over for the 2xx statuses
// only; for the others it is dropped, except for a beginning of at most keep_error_body bytes,
// which goes to error_body.
TEST_F(GdriveHttp, StatusesComeBackAsAnswers) {
  struct Case {
    int status;
    bool body_kept;
  };
  for (const Case c :
       {Case{200, true}, Case{204, true}, Case{299, true}, Case{300, false}, Case{302, false}, Case{401, false},
        Case{403, false}, Case{404, false}, Case{429, false}, Case{500, false}, Case{599, false}}) {
    web_->route("*", "/s", fake_web::status(c.status, "answer body"));
    // With 6, "answer body" is cut to "answer"; with 0 nothing of it is kept.
    for (std::size_t keep : {std::size_t{0}, std::size_t{6}}) {
      HttpRequest r = get("/s");
      r.keep_error_body = keep;
      auto out = http_send(r, config_);
      ASSERT_EQ(out.kind, HttpOutcome::Answered) << c.status << ": " << out.error;
      EXPECT_EQ(out.status, c.status);
      // A 204 has no body in HTTP, so it comes back empty although it counts as a success.
      EXPECT_EQ(out.body.view(), c.body_kept && c.status != 204 ? "answer body" : "") << c.status;
      EXPECT_EQ(out.error_body, c.body_kept || !keep ? "" : "answer") << c.status;
    }
  }
}

// Only a whole, non-negative number of seconds is taken, with blanks around it ignored. The date
// form that HTTP also allows comes back as no value, just like a negative number, a fraction or a
// missing header.
TEST_F(GdriveHttp, RetryAfterInSecondsIsRead) {
  struct Case {
    std::string value;
    std::optional<std::chrono::seconds> want;
  };
  const std::vector<Case> cases = {
      {"3", std::chrono::seconds(3)},
      {" 0 ", std::chrono::seconds(0)},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) {
    auto reply = fake_web::status(429);
    reply.headers = {{"Retry-After", c.value}};
    web_->route("*", "/r", reply);
    auto out = http_send(get("/r"), config_);
    ASSERT_EQ(out.kind, HttpOutcome::Answered) << out.error;
    EXPECT_EQ(out.retry_after, c.want) << c.value;
  }
  web_->route("*", "/r", fake_web::status(429));
  EXPECT_EQ(http_send(get("/r"), config_).retry_after, std::nullopt);
}

// The cap is inclusive: 65536 bytes pass and 65537 are refused, whether the length was declared or
// only found out while reading. A failure status stays Answered however long its body is, because
// that body is not kept anyway.
TEST_F(GdriveHttp, BodyCapAppliesToSuccessOnly) {
  constexpr std::size_t kCap = 64 * 1024;
  struct Case {
    int status;
    std::size_t size;
    bool declared;
    HttpOutcome::Kind want;
  };
  const std::vector<Case> cases = {
      {200, kCap, true, HttpOutcome::Answered},      {200, kCap, false, HttpOutcome::Answered},
      {200, kCap + 1, true, HttpOutcome::TooLarge},  {200, kCap + 1, false, HttpOutcome::TooLarge},
      {299, kCap * 4, false, HttpOutcome::TooLarge}, {404, kCap * 4, true, HttpOutcome::Answered},
      {500, kCap * 4, false, HttpOutcome::Answered},
  };
  for (const auto& c : cases) {
    auto reply = fake_web::bytes(std::string(c.size, 'z'), "application/octet-stream");
    reply.status = c.status;
    reply.content_length = c.declared;
    reply.close = !c.declared;  // without a length the body ends with the connection
    web_->route("*", "/big", reply);
    HttpRequest r = get("/big");
    r.max_body = kCap;
    auto out = http_send(r, config_);
    const std::string what = std::to_string(c.status) + " " + std::to_string(c.size) + (c.declared ? " declared" : "");
    EXPECT_EQ(out.kind, c.want) << what << ": " << out.error;
    // The status is reported even when the body was refused as too large.
    EXPECT_EQ(out.status, c.status) << what;
    // A refused body leaves nothing behind, not even the part that fitted under the cap.
    EXPECT_EQ(out.body.size(), c.want == HttpOutcome::Answered && c.status == 200 ? c.size : 0u) << what;
  }
}

TEST_F(GdriveHttp, ADeclaredOversizeIsRefusedBeforeTheBody) {
  // The head promises more than the cap and the body never comes: the answer
  // is refused at once instead of waiting for the time limit.
  auto reply = fake_web::drip(std::string(10, 'x'), std::chrono::milliseconds(5000));
  reply.headers = {{"Content-Length", "1000"}};
  // The server's own length is switched off, so the handwritten 1000 is the only one sent. It is
  // one byte over the cap of 999.
  reply.content_length = false;
  web_->route("*", "/slow", reply);
  HttpRequest r = get("/slow");
  r.max_body = 999;
  r.limit = std::chrono::milliseconds(20000);
  auto out = http_send(r, config_);
  // The kind tells the two endings apart: running into the time limit during the body would give
  // BodyFailed instead.
  EXPECT_EQ(out.kind, HttpOutcome::TooLarge) << out.error;
}

// The redirect points at a second live server, so following it would leave a trace there. The
// bearer must not reach any host but the one asked.
TEST_F(GdriveHttp, RedirectsAreAnswersNotFollowed) {
  fake_web::FakeWeb elsewhere;
  const std::string other = "https://127.0.0.1:" + std::to_string(elsewhere.port()) + "/steal";
  elsewhere.route("*", "/steal", fake_web::bytes("{}", "application/json"));
  const std::string token = "bearer-that-stays-home";
  for (int status : {301, 302, 303, 307, 308}) {
    web_->route("*", "/moved", fake_web::redirect(status, other));
    HttpRequest r = get("/moved");
    r.bearer = bytes_of(token);
    auto out = http_send(r, config_);
    ASSERT_EQ(out.kind, HttpOutcome::Answered) << out.error;
    EXPECT_EQ(out.status, status);
    EXPECT_TRUE(out.body.empty());
  }
  EXPECT_EQ(web_->requests().size(), 5u);
  EXPECT_TRUE(elsewhere.requests().empty());
  // Checked besides the requests, because a connection that failed in the handshake would leave no
  // request behind.
  EXPECT_EQ(elsewhere.connects(), 0u);
}

// Covers two other schemes and two addresses without any scheme, which must not be completed by a
// guess.
TEST_F(GdriveHttp, OnlyHttpsAddressesAreContacted) {
  const std::string token = "never-in-the-clear";
  const std::string port = std::to_string(web_->port());
  for (const std::string& address : {"http://127.0.0.1:" + port + "/x", "ftp://127.0.0.1:" + port + "/x",
                                     "//127.0.0.1:" + port + "/x", "127.0.0.1:" + port + "/x"}) {
    HttpRequest r;
    r.url = address;
    r.bearer = bytes_of(token);
    auto out = http_send(r, config_);
    EXPECT_EQ(out.kind, HttpOutcome::Transport) << address;
    EXPECT_FALSE(out.error.empty());
  }
  // The port belongs to the running fake web, so a connection made by mistake would be counted
  // here.
  EXPECT_EQ(web_->connects(), 0u);
}

// Until the status has arrived a failure is Transport; after it, a broken or late body is
// BodyFailed. A failure status is the exception: its body is not needed, so the cut 404 still
// counts as Answered.
TEST_F(GdriveHttp, FailuresSplitAtTheStatusLine) {
  auto truncated = fake_web::bytes(std::string(10, 'x'), "application/octet-stream");
  // Promises 100 bytes, sends 10 and closes, so the client can tell that the body is incomplete.
  truncated.headers = {{"Content-Length", "100"}};
  truncated.content_length = false;
  truncated.close = true;
  // Copied only after the length and close settings are in place, so the 404 is cut in the same
  // way and differs in its status alone.
  auto truncated_404 = truncated;
  truncated_404.status = 404;
  fake_web::Reply hangup;
  hangup.stall = fake_web::Stall::hangup;
  auto dripping = fake_web::drip(std::string(50, 'x'), std::chrono::milliseconds(200));
  struct Case {
    const char* name;
    fake_web::Reply reply;
    HttpOutcome::Kind want;
  };
  const std::vector<Case> cases = {
      {"hang-up before the status", hangup, HttpOutcome::Transport},
      {"silent until the time limit", fake_web::silent(), HttpOutcome::Transport},
      {"body cut short", truncated, HttpOutcome::BodyFailed},
      {"body slower than the time limit", dripping, HttpOutcome::BodyFailed},
      {"failure body cut short", truncated_404, HttpOutcome::Answered},
  };
  for (const auto& c : cases) {
    web_->route("*", "/f", c.reply);
    HttpRequest r = get("/f");
    // Short only where the time limit is the failure: on a loaded machine a
    // cut answer must not be taken for a late one.
    const bool timed = c.reply.stall == fake_web::Stall::silent || c.reply.stall == fake_web::Stall::drip;
    r.limit = timed ? std::chrono::milliseconds(700) : std::chrono::milliseconds(20000);
    auto out = http_send(r, config_);
    EXPECT_EQ(out.kind, c.want) << c.name << ": " << out.error;
    // The part of a body that did arrive is not handed out, so a caller cannot take it for the
    // whole.
    EXPECT_TRUE(out.body.empty()) << c.name;
    if (c.want != HttpOutcome::Answered) {
      EXPECT_FALSE(out.error.empty()) << c.name;
    }
  }
  // Nothing listening at all.
  HttpRequest r;
  r.url = "https://127.0.0.1:1/none";
  EXPECT_EQ(http_send(r, config_).kind, HttpOutcome::Transport);
}

TEST_F(GdriveHttp, UntrustedCertificateIsATransportFailure) {
  web_->route("*", "/x", fake_web::bytes("{}", "application/json"));
  GoogleConfig plain;  // no trust file: the throw-away CA is unknown
  auto out = http_send(get("/x"), plain);
  EXPECT_EQ(out.kind, HttpOutcome::Transport);
  // The call fails before any HTTP goes out, so the server never sees a request.
  EXPECT_TRUE(web_->requests().empty());
}

TEST_F(GdriveHttp, CancelAbortsTheTransfer) {
  // Held until the call is back: only the flag can end it.
  auto held_answer = fake_web::bytes("{}", "application/json");
  held_answer.held = true;
  web_->route("*", "/hang", held_answer);
  // Set before the first call: a request already cancelled must not even open a connection.
  std::atomic<bool> cancel{true};
  HttpRequest r = get("/hang");
  // The request holds only a pointer, so the flag has to outlive the call. Changing it later
  // reaches a transfer that is under way.
  r.cancel = &cancel;
  EXPECT_EQ(http_send(r, config_).kind, HttpOutcome::Cancelled);
  EXPECT_EQ(web_->connects(), 0u);

  cancel = false;
  std::thread later([&] {
    // Waits until the request has reached the server, so the flag is raised in mid-transfer and
    // not before the connection. If none arrives within ten seconds the flag is raised all the
    // same, and the call still ends.
    web_->wait_for_requests(1, std::chrono::seconds(10));
    cancel = true;
  });
  // Far longer than any test.
  r.limit = std::chrono::minutes(10);
  test::HeldUntilReturn held([&] { web_->release_answers(); });
  auto out = http_send(r, config_);
  // Read as soon as the call is back, before the join.
  const bool still_held = held.returned();
  // Destroying a thread that was not joined would end the whole test program.
  later.join();
  EXPECT_EQ(out.kind, HttpOutcome::Cancelled) << out.error;
  EXPECT_TRUE(still_held) << "the call waited for the answer";
}

}  // namespace
