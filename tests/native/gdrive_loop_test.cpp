// The background loop: its schedule with a counting check, the instance-lock
// gate, and one tick's check against a loopback Google.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_fixture.hpp"
#include "google_drive/engine.hpp"
#include "google_drive/sync_loop.hpp"

namespace fs = std::filesystem;
namespace gd = kelvo::google_drive;
using Clock = std::chrono::steady_clock;
using fake_google::Call;
using namespace std::chrono_literals;

namespace {

// When each check started and ended.
struct Checks {
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> runs;
  std::size_t count() {
    std::lock_guard lock(mu);
    return runs.size();
  }
};

// A schedule clock that stands still until the test fires the earliest
// waiting tick, moving it to that tick's time when it lies ahead. Loops and
// checks hold it weakly, so what is still waiting goes with the test.
class ManualClock : public std::enable_shared_from_this<ManualClock> {
 public:
  gd::LoopClock loop_clock() {
    std::weak_ptr<ManualClock> weak = weak_from_this();
    return {[weak] {
              auto c = weak.lock();
              return c ? c->now() : Clock::time_point{};
            },
            [weak](Clock::time_point at, std::function<void()> fire) {
              if (auto c = weak.lock()) c->add(at, std::move(fire));
            }};
  }
  Clock::time_point now() {
    std::lock_guard l(mu_);
    return now_;
  }
  void advance(Clock::duration d) {
    std::lock_guard l(mu_);
    now_ += d;
  }
  // Waits (a while of real time at most) for a tick to be armed, then fires
  // the earliest on this thread.
  bool fire_next(std::chrono::milliseconds limit = 10s) {
    std::function<void()> fire;
    {
      std::unique_lock l(mu_);
      if (!armed_.wait_for(l, limit, [&] { return !waits_.empty(); })) return false;
      auto first = std::min_element(waits_.begin(), waits_.end(),
                                    [](const auto& a, const auto& b) { return a.first < b.first; });
      now_ = std::max(now_, first->first);
      fire = std::move(first->second);
      waits_.erase(first);
    }
    fire();
    return true;
  }

 private:
  void add(Clock::time_point at, std::function<void()> fire) {
    std::lock_guard l(mu_);
    waits_.emplace_back(at, std::move(fire));
    armed_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable armed_;
  Clock::time_point now_{std::chrono::hours(1)};
  std::vector<std::pair<Clock::time_point, std::function<void()>>> waits_;
};

struct Loop : ::testing::Test, test::DriveApp {};

}  // namespace

TEST(BackgroundLoop, FirstTickDiscardedAndLateTicksCaughtUp) {
  test::TempDataDir data;
  test::Harness h;
  h.manage<kelvo::google_drive::GoogleDriveState>();
  auto checks = std::make_shared<Checks>();
  auto clock = std::make_shared<ManualClock>();
  static constexpr auto period = 200ms;
  gd::LoopOptions options;
  options.period = period;
  options.clock = clock->loop_clock();
  options.check = [checks, weak = std::weak_ptr<ManualClock>(clock)](const kelvo::shell::AppHandle&,
                                                                     kelvo::google_drive::GoogleDriveState&) {
    auto clock = weak.lock();
    if (!clock) return;
    const auto start = clock->now();
    // The second check outlasts four periods.
    if (checks->count() == 1) clock->advance(4 * period + 100ms);
    std::lock_guard lock(checks->mu);
    checks->runs.emplace_back(start, clock->now());
  };
  const auto t0 = clock->now();
  gd::start_background_sync_loop(
      h.app(), [] { return true; }, options);
  while (checks->count() < 8) ASSERT_TRUE(clock->fire_next()) << "no tick armed after " << checks->count() << " checks";

  std::lock_guard lock(checks->mu);
  const auto& runs = checks->runs;
  // A fixed schedule from the start, the tick due at once discarded: the
  // k-th check never starts before k periods have passed.
  for (std::size_t k = 0; k < runs.size(); ++k) {
    EXPECT_GE(runs[k].first - t0, static_cast<long>(k + 1) * period) << "check " << k;
  }
  // One check at a time.
  for (std::size_t k = 1; k < runs.size(); ++k) EXPECT_GE(runs[k].first, runs[k - 1].second);
  // The ticks missed during the long check follow it at once, one after
  // another, instead of a period later each.
  const auto long_end = runs[1].second;
  ASSERT_GE(runs.size(), 5u);
  for (std::size_t k = 2; k < 5; ++k) EXPECT_LT(runs[k].first - long_end, period) << "check " << k;
}

TEST_F(Loop, ACopyWithoutTheInstanceLockNeverChecks) {
  auto checks = std::make_shared<Checks>();
  auto clock = std::make_shared<ManualClock>();
  auto may = std::make_shared<std::atomic<bool>>(false);
  auto asked = std::make_shared<std::atomic<int>>(0);
  gd::LoopOptions options;
  options.period = 50ms;
  options.clock = clock->loop_clock();
  options.check = [checks](const kelvo::shell::AppHandle&, kelvo::google_drive::GoogleDriveState&) {
    std::lock_guard lock(checks->mu);
    checks->runs.emplace_back(Clock::now(), Clock::now());
  };
  gd::start_background_sync_loop(
      app(),
      [may, asked] {
        ++*asked;
        return may->load();
      },
      options);
  // Several ticks refused, each asked once.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(clock->fire_next()) << "no tick armed after " << i;
  EXPECT_EQ(*asked, 5);
  EXPECT_EQ(checks->count(), 0u);
  // The question is asked afresh at every tick.
  *may = true;
  while (checks->count() < 2) ASSERT_TRUE(clock->fire_next()) << "no tick armed after " << checks->count() << " checks";
  EXPECT_GE(*asked, 7);
  *may = false;
}

TEST_F(Loop, WithoutTheInstanceLockTheRealCheckSendsNothing) {
  if (!test::have_test_keyring()) {
    GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh under dbus-run-session";
  }
  // Connected, with a vault never uploaded: a check would upload at once.
  store_refresh_token();
  cache_access_token();
  write_vault(test::envelope_bytes(1));
  auto clock = std::make_shared<ManualClock>();
  gd::LoopOptions options;
  options.period = 50ms;
  options.clock = clock->loop_clock();
  auto asked = std::make_shared<std::atomic<int>>(0);
  gd::start_background_sync_loop(
      app(),
      [asked] {
        ++*asked;
        return false;
      },
      options);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(clock->fire_next()) << "no tick armed after " << i;
  EXPECT_EQ(*asked, 5);
  EXPECT_EQ(drive_requests(), 0u);
  EXPECT_TRUE(events().empty());
}

TEST_F(Loop, ALoopEndsWithoutTheDriveState) {
  test::TempDataDir other_data;
  test::Harness bare;  // no GoogleDriveState registered
  auto clock = std::make_shared<ManualClock>();
  auto checks = std::make_shared<Checks>();
  auto asked = std::make_shared<std::atomic<int>>(0);
  gd::LoopOptions options;
  options.period = 50ms;
  options.clock = clock->loop_clock();
  options.check = [checks](const kelvo::shell::AppHandle&, kelvo::google_drive::GoogleDriveState&) {
    std::lock_guard lock(checks->mu);
    checks->runs.emplace_back(Clock::now(), Clock::now());
  };
  gd::start_background_sync_loop(
      bare.app(),
      [asked] {
        ++*asked;
        return true;
      },
      options);
  // A witness loop with the state, started after it on the same clock and
  // schedule: the clock fires the earliest tick first, so once the witness
  // has checked three times, the bare loop's first two ticks have fired.
  auto witnessed = std::make_shared<Checks>();
  gd::LoopOptions witness;
  witness.period = options.period;
  witness.clock = clock->loop_clock();
  witness.check = [witnessed](const kelvo::shell::AppHandle&, kelvo::google_drive::GoogleDriveState&) {
    std::lock_guard lock(witnessed->mu);
    witnessed->runs.emplace_back(Clock::now(), Clock::now());
  };
  gd::start_background_sync_loop(
      app(), [] { return true; }, witness);
  while (witnessed->count() < 3) {
    ASSERT_TRUE(clock->fire_next()) << "no tick armed after " << witnessed->count() << " checks";
  }
  EXPECT_EQ(*asked, 0);
  EXPECT_EQ(checks->count(), 0u);
}

TEST_F(Loop, NotConnectedACheckIsSilent) {
  cache_access_token();  // a cached token alone is not a connection
  write_vault(test::envelope_bytes(1));
  ::testing::internal::CaptureStderr();
  gd::background_check(app(), *drive);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(drive_requests(), 0u);
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(record());
}

TEST_F(Loop, ConnectedChecksAnnounceOrUpload) {
  if (!test::have_test_keyring()) {
    GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh under dbus-run-session";
  }
  store_refresh_token();
  cache_access_token();
  write_vault(test::envelope_bytes(1));

  // No record and an empty Drive: the first check creates the Drive vault.
  gd::background_check(app(), *drive);
  ASSERT_EQ(fake.files().size(), 1u);
  const auto id = fake.files()[0].id;
  EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:uploaded", nullptr}}));
  ASSERT_TRUE(record());

  // Unchanged on both sides: nothing sent beyond the listing.
  fake.clear_requests();
  gd::background_check(app(), *drive);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].method, "GET");
  EXPECT_EQ(fake.count(Call::Update) + fake.count(Call::Create), 1u);
  EXPECT_TRUE(events().empty());

  // A local save since the upload: uploaded over the linked file.
  const timespec later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, vault().c_str(), later, 0), 0);
  write_vault(test::envelope_bytes(2));
  ASSERT_EQ(::utimensat(AT_FDCWD, vault().c_str(), later, 0), 0);
  gd::background_check(app(), *drive);
  EXPECT_EQ(fake.files()[0].content, test::envelope_bytes(2));
  EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:uploaded", nullptr}}));

  // Drive's copy moved on while this one changed too: announced at every tick, never uploaded.
  fake.set_content(id, test::envelope_bytes(3));
  const timespec latest[2] = {{2'000'000'100, 0}, {2'000'000'100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, vault().c_str(), latest, 0), 0);
  for (int i = 0; i < 2; ++i) {
    gd::background_check(app(), *drive);
    EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:remote-changed", {{"hasLocalChanges", true}}}}));
  }
  EXPECT_EQ(fake.files()[0].content, test::envelope_bytes(3));

  // Gone from Drive.
  fake.remove_file(id);
  gd::background_check(app(), *drive);
  EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:remote-vanished", nullptr}}));
  EXPECT_EQ(fake.count(Call::Download), 0u);
}

TEST_F(Loop, AFailedCheckIsLoggedAndALostAuthorisationAnnounced) {
  if (!test::have_test_keyring()) {
    GTEST_SKIP() << "no private keyring; run through tests/native/with_keyring.sh under dbus-run-session";
  }
  store_refresh_token();
  write_vault(test::envelope_bytes(1));
  kelvo::google_drive::sync_config::SyncConfig rec;
  rec.file_id = "x";
  rec.remote_modified_time = "t0";
  write_record(rec);
  // The refresh refused: the user must sign in again.
  fake.revoke_all();
  ::testing::internal::CaptureStderr();
  gd::background_check(app(), *drive);
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("background gdrive reconcile: error.gdrive.tokenRefreshFailedReauth|status="), std::string::npos)
      << err;
  EXPECT_EQ(events(), (std::vector<test::Event>{{"gdrive:auth-revoked", nullptr}}));

  // The refused refresh token is gone: the next check finds no connection and stays silent.
  fake.clear_requests();
  ::testing::internal::CaptureStderr();
  gd::background_check(app(), *drive);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(drive_requests(), 0u);
}
