// The Drive file calls against the loopback Google: the wire form of each
// call, Drive's answers read strictly, the download cap, the failure policy
// with its standard-error lines, a fresh token after a 401, and the retries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "fakes/fake_google.hpp"
#include "google_drive/credentials.hpp"
#include "google_drive/drive_files.hpp"
#include "google_drive/keyring.hpp"
#include "held_until_return.hpp"
#include "keyring_lock.hpp"
#include "process.hpp"
#include "test_values.hpp"

namespace {

using fake_google::Call;
using fake_google::FakeGoogle;
using kelvo::SecretBytes;
using kelvo::google_drive::GoogleDriveState;
using namespace kelvo::google_drive;
using namespace std::chrono_literals;

using test::bytes_of;

SecretBytes secret(std::string_view s) { return SecretBytes(bytes_of(s).data(), s.size()); }

// --- Drive's answers, read strictly ---------------------------------------------

TEST(DriveAnswers, FileListReadsStrictly) {
  using Files = std::vector<DriveFile>;
  struct Good {
    std::string body;
    Files want;
  };
  const std::vector<Good> good = {
      {R"({"files":[]})", {}},
      {" {\"files\" : [ ] }\n", {}},
      {R"({"kind":"drive#fileList","nextPageToken":"more","files":[{"id":"a","modifiedTime":"2026-12-16T10:00:00.123Z",)"
       R"("name":"vault.kelvo","parents":["x"]},{"id":"b"}],"incompleteSearch":false})",
       {{"a", "2026-12-16T10:00:00.123Z"}, {"b", std::nullopt}}},
      {R"({"files":[{"id":"a\/\u00e9","modifiedTime":null}],"Files":null})", {{"a/\xc3\xa9", std::nullopt}}},
  };
  for (const auto& c : good) {
    auto r = parse_file_list(c.body);
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.body;
  }
  struct Bad {
    std::string body;
    std::string starts;  // the reader's description; its position follows
  };
  const std::vector<Bad> bad = {
      {"{}", "missing field `files`"},
      {R"({"kind":"drive#fileList"})", "missing field `files`"},
      {R"({"files":null})", "invalid type: null, expected a sequence"},
      {R"({"files":{}})", "invalid type: map, expected a sequence"},
      {R"({"files":[],"files":[]})", "duplicate field `files`"},
      {R"({"files":[{"modifiedTime":"t"}]})", "missing field `id`"},
      {R"({"files":[{"id":5}]})", "invalid type: integer `5`, expected a string"},
      {R"({"files":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
      {R"({"files":[{"id":"a","modifiedTime":3}]})", "invalid type: integer `3`, expected a string"},
      {R"({"files":[null]})", "invalid type: null, expected struct DriveFile"},
      {R"({"files":[{"id":"a"},]})", "trailing comma"},
      {R"({"files":[{"id":"a"}])", "EOF while parsing"},
      {R"({"files":[]} {})", "trailing characters"},
      {"[]", "invalid type: sequence, expected struct FileListResponse"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : bad) {
    auto r = parse_file_list(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << c.body << " -> " << r.error();
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

TEST(DriveAnswers, FileReadsStrictly) {
  auto ok = parse_drive_file(R"({"kind":"drive#file","id":"x1","modifiedTime":"t"})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, (DriveFile{"x1", "t"}));
  auto bare = parse_drive_file(R"({"id":"x1"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->modified_time, std::nullopt);
  for (const std::string body : {R"({"modifiedTime":"t"})", R"({"id":null})", R"({"id":"x","id":"x"})", "null",
                                 R"({"id":"x"}x)", R"({"id":"x","modifiedTime":"t","modifiedTime":"t"})"}) {
    auto r = parse_drive_file(body);
    EXPECT_FALSE(r.ok()) << body;
  }
}

TEST(DriveMultipart, FramingIsExact) {
  const std::string b = kBoundary;
  const std::string metadata = R"({"name":"vault.kelvo","parents":["appDataFolder"]})";
  ASSERT_EQ(metadata.size(), 50u);
  const std::string head = "--" + b + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata +
                           "\r\n--" + b + "\r\nContent-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n--" + b + "--\r\n";
  for (const std::string& content : {std::string(), std::string("{\"version\":1}"), std::string("\0\r\n--x", 6)}) {
    SecretBytes body = build_multipart(metadata, bytes_of(content));
    EXPECT_EQ(body.size(), content.size() + 243);
    EXPECT_EQ(body.view(), head + content + tail);
  }
}

TEST(DriveFailureLine, StatusWithItsStandardPhrase) {
  struct Case {
    const char* label;
    long status;
    const char* line;
  };
  for (const Case c : {Case{"Drive download failed", 401, "Drive download failed (401 Unauthorized)\n"},
                       Case{"Drive update failed", 404, "Drive update failed (404 Not Found)\n"},
                       Case{"Drive list failed", 599, "Drive list failed (599 <unknown status code>)\n"}}) {
    testing::internal::CaptureStderr();
    log_http_failure(c.label, c.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
}

// --- the calls against the loopback Google --------------------------------------

class DriveFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = std::filesystem::temp_directory_path() / ("gdrive-files-ca-" + std::to_string(::getpid()) + ".pem");
    FakeGoogle::Options o;
    o.ca_file = ca_.string();
    g_ = std::make_unique<FakeGoogle>(o);
    auto& c = state_.config;
    c.net.trust_file = ca_.string();
    c.files_url = g_->base_url() + "/drive/v3/files";
    c.upload_url = g_->base_url() + "/upload/drive/v3/files";
    c.token_url = g_->token_url();
    c.client_id = g_->options().client_id;
    c.client_secret = "";
    c.retry_base = 1ms;
    c.retry_cap = 20ms;
    c.request_limit = 10s;
    token_ = secret(g_->issue_access_token());
  }
  void TearDown() override {
    if (keyring_) (void)delete_refresh_token();
    lock_.reset();
    EXPECT_EQ(g_->violations(), std::vector<std::string>());
    g_.reset();
    std::filesystem::remove(ca_);
  }

  // A stored refresh token the fake accepts, and the current token cached.
  bool connect() {
    if (!std::getenv("KELVO_TEST_KEYRING")) return false;
    // Other test processes use the same keyring entry.
    if (!lock_) lock_.emplace();
    keyring_ = true;
    EXPECT_TRUE(store_refresh_token(g_->issue_refresh_token()).ok());
    cache_access_token(state_, token_.view(), 3600);
    return true;
  }

  // Runs one call on the current token; "" on success, else its error text.
  std::string run(Call call, const std::string& id = {}, const std::atomic<bool>* cancel = nullptr) {
    switch (call) {
      case Call::List: {
        auto r = list_vault_files(state_, token_, cancel);
        return r ? "" : r.error();
      }
      case Call::Create: {
        auto r = create_vault_file(state_, token_, bytes_of("sealed"), cancel);
        return r ? "" : r.error();
      }
      case Call::Update: {
        auto r = update_vault_file(state_, token_, id.empty() ? first_id() : id, bytes_of("sealed again"), cancel);
        return r ? "" : r.error();
      }
      case Call::Download: {
        auto r = download_file(state_, token_, id.empty() ? first_id() : id, cancel);
        return r ? "" : r.error();
      }
      default: return "not a Drive call";
    }
  }

  std::string first_id() {
    if (g_->files().empty()) g_->seed_file("content");
    return g_->files().front().id;
  }

  std::filesystem::path ca_;
  std::unique_ptr<FakeGoogle> g_;
  GoogleDriveState state_;
  SecretBytes token_;
  bool keyring_ = false;
  std::optional<test::KeyringLock> lock_;
};

constexpr Call kCalls[] = {Call::List, Call::Create, Call::Update, Call::Download};

const char* log_label(Call call) {
  switch (call) {
    case Call::List: return "Drive list failed";
    case Call::Create: return "Drive create failed";
    case Call::Update: return "Drive update failed";
    case Call::Download: return "Drive download failed";
    default: return "";
  }
}

TEST_F(DriveFiles, CallsRoundTrip) {
  auto empty = list_vault_files(state_, token_);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->empty());
  auto none = fetch_remote_modified_time(state_, token_);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, std::nullopt);

  auto made = create_vault_file(state_, token_, bytes_of("first seal"));
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_EQ(g_->files().size(), 1u);
  EXPECT_EQ(made->id, g_->files()[0].id);
  EXPECT_EQ(made->modified_time, g_->files()[0].modified_time);
  EXPECT_EQ(g_->files()[0].content, "first seal");

  auto updated = update_vault_file(state_, token_, made->id, bytes_of("second seal"));
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(updated->id, made->id);
  EXPECT_NE(updated->modified_time, made->modified_time);

  const std::string other = g_->seed_file("other");
  auto listed = list_vault_files(state_, token_);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], *updated);
  EXPECT_EQ((*listed)[1].id, other);
  auto time = fetch_remote_modified_time(state_, token_);
  ASSERT_TRUE(time.ok());
  EXPECT_EQ(*time, updated->modified_time);

  auto content = download_file(state_, token_, made->id);
  ASSERT_TRUE(content.ok()) << content.error();
  EXPECT_EQ(content->view(), "second seal");

  // The create body is the metadata from fixed pieces plus the bytes, framed.
  for (const auto& r : g_->requests()) {
    if (r.method == "POST") {
      EXPECT_EQ(r.body.size(), std::string("first seal").size() + 243);
      EXPECT_NE(r.body.find(R"({"name":"vault.kelvo","parents":["appDataFolder"]})"), std::string::npos);
    }
  }
}

TEST_F(DriveFiles, OnlyTheFirstListedFileGivesTheTime) {
  fake_web::Reply two = fake_web::bytes(
      R"({"files":[{"id":"a"},{"id":"b","modifiedTime":"2026-12-16T10:00:00.000Z"}],"nextPageToken":"p"})",
      "application/json");
  g_->fail_next(Call::List, two, 2);
  auto listed = list_vault_files(state_, token_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->size(), 2u);
  auto time = fetch_remote_modified_time(state_, token_);
  ASSERT_TRUE(time.ok());
  EXPECT_EQ(*time, std::nullopt);
}

TEST_F(DriveFiles, StatusesPerCall) {
  struct Case {
    int status;
    std::string error;  // "" for success
  };
  const std::vector<Case> cases = {
      {299, ""},
      {300, "error.gdrive.requestFailed|status=300 Multiple Choices"},
      {403, "error.gdrive.requestFailed|status=403 Forbidden"},
      {404, "error.gdrive.requestFailed|status=404 Not Found"},
      {599, "error.gdrive.requestFailed|status=599 <unknown status code>"},
  };
  for (Call call : kCalls) {
    const std::string id = first_id();
    for (const auto& c : cases) {
      fake_web::Reply reply;
      if (c.status == 299) {
        reply = fake_web::bytes(call == Call::List       ? R"({"files":[]})"
                                : call == Call::Download ? "raw bytes"
                                                         : R"({"id":"f","modifiedTime":"t"})",
                                "application/json");
        reply.status = 299;
        reply.reason = "Fine";
      } else {
        reply = fake_google::drive_error(c.status, c.status == 403 ? "insufficientFilePermissions" : "other");
      }
      // A 5xx is tried three times, except by create.
      const int tries = c.status == 599 && call != Call::Create ? 3 : 1;
      g_->fail_next(call, reply, tries);
      const std::size_t before = g_->count(call);
      testing::internal::CaptureStderr();
      const std::string error = run(call, id);
      const std::string logged = testing::internal::GetCapturedStderr();
      const std::string what = std::string(fake_google::call_name(call)) + " " + std::to_string(c.status);
      EXPECT_EQ(error, c.error) << what;
      std::string lines;
      if (c.status != 299) {
        const std::string status = c.error.substr(std::string("error.gdrive.requestFailed|status=").size());
        for (int i = 0; i < tries; ++i) lines += std::string(log_label(call)) + " (" + status + ")\n";
      }
      EXPECT_EQ(logged, lines) << what;
      EXPECT_EQ(g_->count(call) - before, 0u + tries) << what;
      g_->clear_faults();
    }
  }
}

// A body in chunks of 1 MiB (the last one shorter), as a server streaming it writes it.
std::string chunked(std::size_t size, char fill) {
  std::string out;
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min<std::size_t>(1 << 20, size - done);
    char head[32];
    std::snprintf(head, sizeof head, "%zx\r\n", n);
    out += head;
    out.append(n, fill);
    out += "\r\n";
    done += n;
  }
  return out + "0\r\n\r\n";
}

TEST_F(DriveFiles, DownloadCapBothDeclaredAndWhileReading) {
  enum Framing { Declared, Chunked, UntilClose };
  struct Case {
    std::size_t size;
    Framing framing;
    bool ok;
  };
  for (const Case c : {Case{kMaxDownloadBytes, Declared, true}, Case{kMaxDownloadBytes + 1, Declared, false},
                       Case{kMaxDownloadBytes, Chunked, true}, Case{kMaxDownloadBytes + 1, Chunked, false},
                       Case{kMaxDownloadBytes, UntilClose, true}, Case{kMaxDownloadBytes + 1, UntilClose, false}}) {
    const std::string id = g_->seed_file("small");
    fake_web::Reply reply = fake_web::bytes(c.framing == Chunked ? chunked(c.size, 'v') : std::string(c.size, 'v'),
                                            "application/octet-stream");
    reply.content_length = c.framing == Declared;
    reply.close = c.framing == UntilClose;
    if (c.framing == Chunked) reply.headers.emplace_back("Transfer-Encoding", "chunked");
    g_->fail_next(Call::Download, reply);
    auto r = download_file(state_, token_, id);
    const std::string what = std::to_string(c.size) + " framing " + std::to_string(c.framing);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << what << ": " << r.error();
      EXPECT_EQ(r->size(), c.size) << what;
      EXPECT_EQ(r->view().find_first_not_of('v'), std::string_view::npos) << what;
    } else {
      ASSERT_FALSE(r.ok()) << what;
      EXPECT_EQ(r.error(), "error.gdrive.responseTooLarge") << what;
    }
  }
  // A real file of exactly the cap comes through the fake's own answer too.
  const std::string id = g_->seed_file(std::string(kMaxDownloadBytes, 'w'));
  auto whole = download_file(state_, token_, id);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->size(), kMaxDownloadBytes);
}

TEST_F(DriveFiles, FileIdIsOnePathSegment) {
  struct Case {
    std::string id;
    std::string segment;
  };
  const std::vector<Case> cases = {
      {"a/b", "a%2Fb"}, {"..", "%2E%2E"},       {".", "%2E"},     {"?x", "%3Fx"},
      {"#f", "%23f"},   {"a b+c", "a%20b%2Bc"}, {"%41", "%2541"}, {"1Ab-_.~z", "1Ab-_.~z"},
  };
  for (const auto& c : cases) {
    g_->seed_file_as(c.id, "content of " + c.id);
    g_->clear_requests();
    auto got = download_file(state_, token_, c.id);
    ASSERT_TRUE(got.ok()) << c.id << ": " << got.error();
    EXPECT_EQ(got->view(), "content of " + c.id);
    auto updated = update_vault_file(state_, token_, c.id, bytes_of("new " + c.id));
    ASSERT_TRUE(updated.ok()) << c.id << ": " << updated.error();
    EXPECT_EQ(updated->id, c.id);
    auto reqs = g_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/drive/v3/files/" + c.segment);
    EXPECT_EQ(reqs[1].path, "/upload/drive/v3/files/" + c.segment);
  }
}

TEST_F(DriveFiles, ARedirectIsAFailureAndTheBearerStaysHome) {
  fake_web::FakeWeb elsewhere;
  elsewhere.route("*", "/drive/v3/files", fake_web::bytes(R"({"files":[]})", "application/json"));
  const std::string other = "https://127.0.0.1:" + std::to_string(elsewhere.port()) + "/drive/v3/files";
  g_->fail_next(Call::List, fake_web::redirect(302, other));
  testing::internal::CaptureStderr();
  auto r = list_vault_files(state_, token_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Drive list failed (302 Found)\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error.gdrive.requestFailed|status=302 Found");
  EXPECT_EQ(elsewhere.connects(), 0u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(DriveFiles, RetriesOfPassingTrouble) {
  struct Case {
    const char* name;
    fake_web::Reply reply;
    bool retried_by_create;
  };
  const std::vector<Case> cases = {
      {"403 rate limit", fake_google::rate_limited(), false},
      {"403 user rate limit", fake_google::drive_error(403, "userRateLimitExceeded"), false},
      {"429", fake_google::too_many_requests(), true},
      {"429 with Retry-After", fake_google::too_many_requests(1), true},
      // Far beyond the cap: the wait is the cap, so this ends at once.
      {"429 with a long Retry-After", fake_google::too_many_requests(3600), true},
      {"500", fake_google::drive_error(500, "backendError"), false},
      {"503", fake_google::drive_error(503, "backendError"), false},
  };
  for (Call call : kCalls) {
    for (const auto& c : cases) {
      const std::string what = std::string(fake_google::call_name(call)) + " " + c.name;
      const bool retries = call != Call::Create || c.retried_by_create;
      // Once, then the real answer.
      std::size_t before = g_->count(call);
      g_->fail_next(call, c.reply, 1);
      testing::internal::CaptureStderr();
      std::string error = run(call);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(error.empty(), retries) << what << ": " << error;
      EXPECT_EQ(g_->count(call) - before, retries ? 2u : 1u) << what;
      g_->clear_faults();
      // Three times: given up after the third.
      before = g_->count(call);
      g_->fail_next(call, c.reply, 3);
      testing::internal::CaptureStderr();
      error = run(call);
      const std::string logged = testing::internal::GetCapturedStderr();
      EXPECT_EQ(error.rfind("error.gdrive.requestFailed|status=", 0), 0u) << what << ": " << error;
      EXPECT_EQ(g_->count(call) - before, retries ? 3u : 1u) << what;
      EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), retries ? 3 : 1) << what << ": " << logged;
      g_->clear_faults();
    }
  }
  // Other refusals are final.
  for (Call call : kCalls) {
    const std::size_t before = g_->count(call);
    g_->fail_next(call, fake_google::drive_error(403, "storageQuotaExceeded"), 3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(call), "error.gdrive.requestFailed|status=403 Forbidden");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_->count(call) - before, 1u) << fake_google::call_name(call);
    g_->clear_faults();
  }
}

TEST_F(DriveFiles, TransportAndBodyFailuresCarryTheirLabels) {
  const auto limit = state_.config.request_limit;
  struct Case {
    Call call;
    fake_web::Reply reply;
    const char* label;
  };
  const std::vector<Case> cases = {
      {Call::List, fake_google::hang_up(), "list files: "},
      {Call::List, fake_google::stall(), "list files: "},
      {Call::List, fake_google::truncated(R"({"files":[)", 100), "parse list: "},
      {Call::Create, fake_google::hang_up(), "create file: "},
      {Call::Create, fake_google::truncated(R"({"id":)", 100), "parse create: "},
      {Call::Update, fake_google::hang_up(), "update file: "},
      {Call::Update, fake_google::stall(), "update file: "},
      {Call::Update, fake_google::truncated(R"({"id":)", 100), "parse update: "},
      {Call::Download, fake_google::hang_up(), "download: "},
      {Call::Download, fake_google::stall(), "download: "},
      {Call::Download, fake_google::truncated("partial", 100), "read body: "},
  };
  for (const auto& c : cases) {
    const std::string id = first_id();
    const std::size_t before = g_->count(c.call);
    g_->fail_next(c.call, c.reply, 3);
    // Short only where the time-out is the failure: on a loaded machine a
    // cut answer must not be taken for a late one.
    state_.config.request_limit = c.reply.stall == fake_web::Stall::silent ? 500ms : limit;
    testing::internal::CaptureStderr();
    const std::string error = run(c.call, id);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::string what = std::string(fake_google::call_name(c.call)) + " " + c.label;
    EXPECT_EQ(error.rfind(c.label, 0), 0u) << what << ": " << error;
    EXPECT_GT(error.size(), std::string(c.label).size()) << what;
    EXPECT_EQ(g_->count(c.call) - before, 1u) << what;
    g_->clear_faults();
  }
  // A success that does not decode.
  g_->fail_next(Call::List, fake_web::bytes(R"({"files":null})", "application/json"));
  EXPECT_EQ(run(Call::List).rfind("parse list: invalid type: null, expected a sequence at line 1", 0), 0u);
}

const char* transport_label(Call call) {
  switch (call) {
    case Call::List: return "list files: ";
    case Call::Create: return "create file: ";
    case Call::Update: return "update file: ";
    case Call::Download: return "download: ";
    default: return "";
  }
}

// A retry clock that stands still until the test moves it; a sleep on it
// wakes when it moves, or after the slice asked for.
struct StillClock {
  std::mutex mu;
  std::condition_variable moved;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::size_t sleeps = 0;

  static RetryClock of(const std::shared_ptr<StillClock>& c) {
    return {[c] {
              std::lock_guard lock(c->mu);
              return c->now;
            },
            [c](std::chrono::steady_clock::duration d) {
              std::unique_lock lock(c->mu);
              ++c->sleeps;
              const auto at = c->now;
              c->moved.wait_for(lock, d, [&] { return c->now != at; });
            }};
  }
  void pass(std::chrono::steady_clock::duration d) {
    std::lock_guard lock(mu);
    now += d;
    moved.notify_all();
  }
  std::size_t slept() {
    std::lock_guard lock(mu);
    return sleeps;
  }
};

TEST_F(DriveFiles, CancelEndsTheTransferAndTheRetries) {
  // Far longer than any test: the transfer's limit cannot end it, and the
  // back-off's clock moves only when the test lets go.
  state_.config.request_limit = 10min;
  state_.config.retry_base = 20s;
  state_.config.retry_cap = 20s;
  struct Case {
    const char* name;
    std::optional<fake_web::Reply> refusal;  // none: the answer is held; else the cancel comes in the back-off
  };
  const std::vector<Case> cases = {
      {"a held answer", std::nullopt},
      {"a wait before retrying", fake_google::too_many_requests()},
  };
  for (Call call : kCalls) {
    for (const auto& c : cases) {
      const std::string what = std::string(fake_google::call_name(call)) + " " + c.name;
      const std::string id = first_id();
      const std::size_t before = g_->count(call);
      auto clock = std::make_shared<StillClock>();
      state_.retry_clock = StillClock::of(clock);
      if (c.refusal) {
        g_->fail_next(call, *c.refusal, 3);
      } else {
        g_->hold_next(call);
      }
      std::atomic<bool> cancel{false};
      // Once the request is at Drive (and, when it is refused, once the
      // caller sleeps before the next try): a fixed delay let a loaded
      // machine cancel before anything was sent.
      std::thread canceller([&] {
        EXPECT_TRUE(
            test::eventually([&] { return g_->count(call) > before && (!c.refusal || clock->slept() > 0); }, 30s))
            << what;
        cancel = true;
      });
      // The answer and the end of the back-off come only once the call is back.
      test::HeldUntilReturn held([&] {
        g_->release_answers();
        clock->pass(1h);
      });
      testing::internal::CaptureStderr();
      const std::string error = run(call, id, &cancel);
      const bool still_held = held.returned();
      testing::internal::GetCapturedStderr();
      canceller.join();
      EXPECT_EQ(error, std::string(transport_label(call)) + "cancelled") << what;
      EXPECT_EQ(g_->count(call) - before, 1u) << what;
      EXPECT_TRUE(still_held) << what << ": the call waited for the answer or the back-off's end";
      g_->clear_faults();
    }
    state_.retry_clock = {};
    // Set before the call: nothing is sent.
    const std::string id = first_id();
    const std::size_t before = g_->count(call);
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(run(call, id, &cancel), std::string(transport_label(call)) + "cancelled");
    EXPECT_EQ(g_->count(call) - before, 0u) << fake_google::call_name(call);
  }
}

TEST_F(DriveFiles, AnUploadCutOffHalfwayFailsOnceAndStoresNothing) {
  const std::string id = g_->seed_file("kept");
  const std::string big(256 * 1024, 'u');
  g_->cut_off_next(Call::Update, 3);
  auto updated = update_vault_file(state_, token_, id, bytes_of(big));
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error().rfind("update file: ", 0), 0u) << updated.error();
  EXPECT_EQ(g_->count(Call::Update), 1u);
  EXPECT_EQ(g_->files().front().content, "kept");

  g_->cut_off_next(Call::Create, 3);
  auto made = create_vault_file(state_, token_, bytes_of(big));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().rfind("create file: ", 0), 0u) << made.error();
  EXPECT_EQ(g_->count(Call::Create), 1u);
  EXPECT_EQ(g_->files().size(), 1u);
}

TEST_F(DriveFiles, ACreateWhoseAnswerIsLostIsNotSentAgain) {
  // The file was made, the answer said 500: sending again would make a second.
  g_->fail_after_next(Call::Create, fake_google::drive_error(500, "backendError"), 3);
  testing::internal::CaptureStderr();
  auto made = create_vault_file(state_, token_, bytes_of("sealed"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Drive create failed (500 Internal Server Error)\n");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "error.gdrive.requestFailed|status=500 Internal Server Error");
  EXPECT_EQ(g_->count(Call::Create), 1u);
  EXPECT_EQ(g_->files().size(), 1u);
}

TEST_F(DriveFiles, AnAnswerRefusingTheTokenGetsOneFreshToken) {
  if (!connect()) GTEST_SKIP() << "no test keyring";
  for (Call call : kCalls) {
    const std::string id = first_id();
    const std::string used(token_.view());
    g_->expire_access_tokens();
    const std::size_t before = g_->count(call), tokens = g_->count(Call::Token);
    testing::internal::CaptureStderr();
    const std::string error = run(call, id);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(log_label(call)) + " (401 Unauthorized)\n");
    EXPECT_EQ(error, "") << fake_google::call_name(call);
    EXPECT_EQ(g_->count(call) - before, 2u);
    EXPECT_EQ(g_->count(Call::Token) - tokens, 1u);
    // The caller holds the fresh token, the cache too; the link survives.
    EXPECT_NE(token_.view(), used);
    {
      std::lock_guard lock(state_.token_mu);
      ASSERT_TRUE(state_.token.has_value());
      EXPECT_EQ(state_.token->access_token.view(), token_.view());
    }
    EXPECT_TRUE(load_refresh_token().ok());
  }
}

TEST_F(DriveFiles, TwoRefusalsForgetTheCredentials) {
  for (Call call : kCalls) {
    if (!connect()) GTEST_SKIP() << "no test keyring";
    const std::string id = first_id();
    const std::size_t before = g_->count(call), tokens = g_->count(Call::Token);
    g_->fail_next(call, fake_google::drive_error(401, "authError"), 2);
    testing::internal::CaptureStderr();
    const std::string error = run(call, id);
    const std::string line = std::string(log_label(call)) + " (401 Unauthorized)\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
    EXPECT_EQ(error, "error.gdrive.authRevoked") << fake_google::call_name(call);
    EXPECT_EQ(g_->count(call) - before, 2u);
    EXPECT_EQ(g_->count(Call::Token) - tokens, 1u);
    EXPECT_FALSE(load_refresh_token().ok());
    std::lock_guard lock(state_.token_mu);
    EXPECT_FALSE(state_.token.has_value());
    g_->clear_faults();
  }
}

TEST_F(DriveFiles, AFailedRefreshAfterARefusalAnswersItsOwnText) {
  if (!connect()) GTEST_SKIP() << "no test keyring";
  g_->revoke_all();
  testing::internal::CaptureStderr();
  const std::string error = run(Call::List);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged.rfind("Drive list failed (401 Unauthorized)\n", 0), 0u) << logged;
  EXPECT_EQ(error.rfind("error.gdrive.tokenRefreshFailedReauth|status=400", 0), 0u) << error;
  EXPECT_EQ(g_->count(Call::List), 1u);
}

}  // namespace
