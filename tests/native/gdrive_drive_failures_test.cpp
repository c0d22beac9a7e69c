// The Drive file calls' failure policy against the loopback Google: each
// status with its standard-error lines, the retries of passing trouble,
// transport and body failures, a cancel, a cut-off upload, and a create whose
// answer was lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gdrive_drive_files_fixture.hpp"
#include "held_until_return.hpp"
#include "process.hpp"

namespace test::drive_files {
namespace {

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

}  // namespace
}  // namespace test::drive_files
