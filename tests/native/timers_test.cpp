// The clipboard clear and the idle timer: deadlines on an injected boot clock,
// naps the test ends by hand, generations that let a re-arm or cancel at the
// deadline win.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "harness.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"
#include "shell/clipboard.hpp"

using namespace std::chrono_literals;
using kelvo::shell::Json;

namespace {

// A boot clock the test moves by hand; the monotonic clock meanwhile runs as
// usual, so only a deadline read from the boot clock can see a jump.
struct TestClock {
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000);
  kelvo::shell::BootClock fn() const {
    return [ns = ns] { return std::chrono::nanoseconds(ns->load()); };
  }
  void advance(std::chrono::nanoseconds d) { *ns += d.count(); }
};

// The waits' naps, ended only when the test looks: a wait is asleep until
// then however late a loaded machine runs the test's next command, and "seen
// within a second of waking" is "seen at the first look after the jump, with
// looks at most a second apart".
struct TestPoll {
  struct Look {
    std::chrono::nanoseconds after;
    std::function<void()> run;
  };
  struct Shared {
    std::mutex mu;
    std::deque<Look> looks;
  };
  std::shared_ptr<Shared> s = std::make_shared<Shared>();

  // Held weakly: the looks still queued go with the test.
  kelvo::shell::BootPoll fn() const {
    return [weak = std::weak_ptr<Shared>(s)](std::chrono::nanoseconds after, std::function<void()> run) {
      if (auto s = weak.lock()) {
        std::lock_guard l(s->mu);
        s->looks.push_back({after, std::move(run)});
      }
    };
  }
  // Waits still asleep.
  std::size_t sleeping() {
    std::lock_guard l(s->mu);
    return s->looks.size();
  }
  // The longest nap a sleeping wait asked for.
  std::chrono::nanoseconds longest_nap() {
    std::lock_guard l(s->mu);
    std::chrono::nanoseconds most{0};
    for (const auto& k : s->looks) most = std::max(most, k.after);
    return most;
  }
  // Every sleeping wait looks once, oldest first; one that naps again waits
  // for the next call.
  void look() {
    std::deque<Look> now;
    {
      std::lock_guard l(s->mu);
      now.swap(s->looks);
    }
    for (auto& k : now) k.run();
  }
};

class FakeBoard : public kelvo::shell::Clipboard {
 public:
  kelvo::Result<std::optional<std::string>> read_text() override {
    std::lock_guard l(mu_);
    if (fail_reads) return kelvo::err("no access");
    return text_;
  }
  kelvo::Result<void> write_text(const std::string& t) override {
    std::lock_guard l(mu_);
    text_ = t;
    return {};
  }
  kelvo::Result<void> clear() override {
    std::lock_guard l(mu_);
    text_.reset();
    ++clears_;
    return {};
  }
  std::optional<std::string> text() {
    std::lock_guard l(mu_);
    return text_;
  }
  int clears() {
    std::lock_guard l(mu_);
    return clears_;
  }
  std::atomic<bool> fail_reads{false};

 private:
  std::mutex mu_;
  std::optional<std::string> text_;
  int clears_ = 0;
};

struct TimersTest : ::testing::Test {
  test::Harness h;
  TestClock clock;
  TestPoll poll;
  std::shared_ptr<FakeBoard> board = std::make_shared<FakeBoard>();
  std::shared_ptr<kelvo::ClearState> clear;
  std::shared_ptr<kelvo::AutoLockState> lock;
  int events = 0;

  void SetUp() override {
    h.bridge().set_dispatcher(kelvo::lib::dispatch);
    h.core()->clipboard = board;
    clear = h.manage<kelvo::ClearState>();
    lock = h.manage<kelvo::AutoLockState>();
    clear->clock = clock.fn();
    lock->clock = clock.fn();
    clear->poll = poll.fn();
    lock->poll = poll.fn();
    h.send({{"id", 9999}, {"cmd", "shell:event|listen"}, {"args", {{"event", "vault:auto-lock"}, {"handler", 1}}}});
    h.flush();
  }

  void ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = h.call(cmd, args);
    ASSERT_TRUE(r.ok) << cmd << ": " << r.value.dump();
    count(h.flush());
  }

  // Under the state's lock: a clear compares, clears and wipes the value in
  // one step, and a look between its clear and its wipe saw half of it.
  std::size_t pending_value() {
    std::lock_guard l(clear->mu);
    return clear->value.size();
  }

  void count(const std::vector<std::string>& scripts) {
    for (const auto& s : scripts) {
      if (s.find("\"vault:auto-lock\"") != std::string::npos) ++events;
    }
  }

  // Pumps the main thread for `d`, counting events; stops early once `done` holds.
  template <class F>
  std::chrono::milliseconds pump(std::chrono::milliseconds d, F done) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < d) {
      count(h.flush());
      if (done()) break;
      std::this_thread::sleep_for(5ms);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
  // Every sleeping wait looks once; the events it sent are counted.
  void look() {
    poll.look();
    count(h.flush());
  }
};

// How long a wait for something bound to happen may take before the test gives up.
constexpr auto kEventually = 10s;

}  // namespace

TEST_F(TimersTest, AnHourAsleepLocksWithinASecondOfWaking) {
  ok("auto_lock_arm", {{"afterSecs", 300}});
  look();
  EXPECT_EQ(events, 0);
  ASSERT_EQ(poll.sleeping(), 1u);
  EXPECT_LE(poll.longest_nap(), kelvo::shell::kBootPoll);
  clock.advance(1h);
  look();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(poll.sleeping(), 0u) << "the wait went on after its event";
}

// On the runtime's own timer, with no hand on the looks.
TEST_F(TimersTest, TheRuntimeTimerSeesTheJumpToo) {
  lock->poll = nullptr;
  ok("auto_lock_arm", {{"afterSecs", 1}});
  clock.advance(1h);
  pump(kEventually, [&] { return events > 0; });
  EXPECT_EQ(events, 1);
}

TEST_F(TimersTest, AnArmAfterTheDeadlinePassedTellsThePageAtOnce) {
  ok("auto_lock_arm", {{"afterSecs", 300}});
  look();
  clock.advance(301s);
  // Activity after waking arrives before the sleeping wait looks at the clock.
  ok("auto_lock_arm", {{"afterSecs", 300}});
  EXPECT_EQ(events, 1);
  // Nothing was armed in its place, and the old wait stays quiet.
  EXPECT_EQ(poll.sleeping(), 1u);
  look();
  clock.advance(1h);
  look();
  EXPECT_EQ(poll.sleeping(), 0u);
  EXPECT_EQ(events, 1);
}

TEST_F(TimersTest, HundredRapidArmsGiveOneEvent) {
  for (int i = 0; i < 100; ++i) ok("auto_lock_arm", {{"afterSecs", 1}});
  clock.advance(2s);
  look();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(poll.sleeping(), 0u);
}

TEST_F(TimersTest, AReArmOrCancelAtTheDeadlineWins) {
  ok("auto_lock_arm", {{"afterSecs", 1}});
  look();
  clock.advance(999ms);
  ok("auto_lock_arm", {{"afterSecs", 300}});
  clock.advance(1ms);
  look();
  EXPECT_EQ(events, 0) << "the first timer fired after being replaced";
  EXPECT_EQ(poll.sleeping(), 1u) << "only the second timer still waits";

  ok("auto_lock_arm", {{"afterSecs", 1}});
  look();
  clock.advance(1s);  // due: the wait is still asleep
  ok("auto_lock_cancel");
  clock.advance(1h);
  look();
  EXPECT_EQ(events, 0) << "a cancelled timer fired";
  EXPECT_EQ(poll.sleeping(), 0u);
  EXPECT_FALSE(lock->deadline.has_value());
}

TEST_F(TimersTest, ZeroSecondsFiresOnTheFirstLook) {
  ok("auto_lock_arm", {{"afterSecs", 0}});
  look();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(poll.sleeping(), 0u);
}

TEST_F(TimersTest, ClearAfterAnHourAsleep) {
  EXPECT_TRUE(board->write_text("s3cret"));
  ok("schedule_clipboard_clear", {{"value", "s3cret"}, {"afterSecs", 30}});
  look();
  EXPECT_EQ(board->text(), "s3cret");
  ASSERT_EQ(poll.sleeping(), 1u);
  EXPECT_LE(poll.longest_nap(), kelvo::shell::kBootPoll);
  clock.advance(1h);
  look();
  EXPECT_EQ(poll.sleeping(), 0u);
  // The first look after waking hands the clear to the blocking pool.
  pump(kEventually, [&] { return board->clears() > 0; });
  EXPECT_EQ(board->clears(), 1);
  EXPECT_FALSE(board->text().has_value());
  EXPECT_EQ(pending_value(), 0u) << "the value outlived its clear";
  // The command and the due clear, each counted begun and then finished.
  pump(kEventually, [&] { return clear->finished.load() == 2; });
  EXPECT_EQ(clear->begun.load(), 2u);
}
TEST_F(TimersTest, ZeroSecondsComparesAndClearsBeforeTheReply) {
  struct Case {
    std::optional<std::string> board;
    bool fail_read;
    bool cleared;
  } cases[] = {
      {"s3cret", false, true},      {"s3cret\n", false, false},  // a trailing newline is another text
      {"s3cre", false, false},      {"s3cret ", false, false},  {"copied elsewhere", false, false},
      {std::nullopt, false, false},  // nothing on the clipboard
      {"s3cret", true, false},       // no access: left alone
  };
  for (const auto& c : cases) {
    board = std::make_shared<FakeBoard>();
    h.core()->clipboard = board;
    if (c.board) {
      EXPECT_TRUE(board->write_text(*c.board));
    }
    board->fail_reads = c.fail_read;
    ok("schedule_clipboard_clear", {{"value", "s3cret"}, {"afterSecs", 0}});
    EXPECT_EQ(board->clears(), c.cleared ? 1 : 0) << c.board.value_or("(none)");
    if (!c.cleared) {
      EXPECT_EQ(board->text(), c.board);
    }
  }
}

TEST_F(TimersTest, ZeroSecondsReplacesThePendingClear) {
  EXPECT_TRUE(board->write_text("other"));
  ok("schedule_clipboard_clear", {{"value", "other"}, {"afterSecs", 30}});
  ok("schedule_clipboard_clear", {{"value", "mine"}, {"afterSecs", 0}});
  EXPECT_EQ(pending_value(), 0u);
  clock.advance(1h);
  look();
  EXPECT_EQ(poll.sleeping(), 0u);
  EXPECT_EQ(board->clears(), 0) << "the replaced clear still ran";
  EXPECT_EQ(board->text(), "other");
}

TEST_F(TimersTest, OnlyTheLastOfManyClearsRuns) {
  for (int i = 0; i < 100; ++i) {
    ok("schedule_clipboard_clear", {{"value", "v" + std::to_string(i)}, {"afterSecs", 1}});
  }
  EXPECT_TRUE(board->write_text("v98"));
  clock.advance(2s);
  look();
  EXPECT_EQ(poll.sleeping(), 0u);
  EXPECT_EQ(board->clears(), 0);
  EXPECT_EQ(board->text(), "v98");

  ok("schedule_clipboard_clear", {{"value", "v98"}, {"afterSecs", 1}});
  clock.advance(2s);
  look();
  pump(kEventually, [&] { return board->clears() > 0; });
  EXPECT_EQ(board->clears(), 1);
}

TEST_F(TimersTest, ACancelAtTheDeadlineKeepsTheClipboard) {
  EXPECT_TRUE(board->write_text("s3cret"));
  ok("schedule_clipboard_clear", {{"value", "s3cret"}, {"afterSecs", 1}});
  look();
  clock.advance(1s);  // due: the wait is still asleep
  ok("cancel_clipboard_clear");
  EXPECT_EQ(pending_value(), 0u) << "a cancelled value was kept";
  look();
  EXPECT_EQ(poll.sleeping(), 0u);
  EXPECT_EQ(board->clears(), 0);
  EXPECT_EQ(board->text(), "s3cret");
  // Two commands, both finished by their replies; the cancelled clear never began.
  EXPECT_EQ(clear->begun.load(), 2u);
  EXPECT_EQ(clear->finished.load(), 2u);
}
