// The clipboard clear and the idle timer: deadlines on an injected boot clock,
// generations that let a re-arm or cancel at the deadline win.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
//
// Between asleep() and wake(), a wait that looks at the clock sees the time of
// asleep(), as if it had not woken yet: "the wait is still asleep when the
// deadline passes" then holds however late a loaded machine runs the test's
// next command, not only while that command comes within one real poll. A
// state reads its own clock; each wait reads a copy of it, and only copies
// see the frozen time.
struct TestClock {
  struct Shared {
    std::atomic<std::int64_t> ns{1'000'000'000'000};
    std::atomic<std::int64_t> seen_by_waits{-1};  // -1: the waits see `ns`
  };
  struct Reader {
    std::shared_ptr<Shared> s;
    bool wait = false;
    explicit Reader(std::shared_ptr<Shared> shared) : s(std::move(shared)) {}
    Reader(const Reader& o) : s(o.s), wait(true) {}
    Reader(Reader&&) = default;
    std::chrono::nanoseconds operator()() const {
      const auto frozen = s->seen_by_waits.load();
      return std::chrono::nanoseconds(wait && frozen >= 0 ? frozen : s->ns.load());
    }
  };
  std::shared_ptr<Shared> s = std::make_shared<Shared>();
  kelvo::shell::BootClock fn() const { return Reader(s); }
  void advance(std::chrono::nanoseconds d) { s->ns += d.count(); }
  void asleep() { s->seen_by_waits = s->ns.load(); }
  void wake() { s->seen_by_waits = -1; }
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
  void pump(std::chrono::milliseconds d) {
    pump(d, [] { return false; });
  }
};

// Beyond the one-second poll, with room for a loaded machine.
constexpr auto kWithinPoll = 1500ms;
// How long a wait for something bound to happen may take before the test gives up.
constexpr auto kEventually = 10s;

}  // namespace

TEST_F(TimersTest, AnHourAsleepLocksWithinASecondOfWaking) {
  ok("auto_lock_arm", {{"afterSecs", 300}});
  pump(300ms);
  EXPECT_EQ(events, 0);
  clock.advance(1h);
  const auto took = pump(3s, [&] { return events > 0; });
  EXPECT_EQ(events, 1);
  EXPECT_LT(took, kWithinPoll);
  pump(1200ms);
  EXPECT_EQ(events, 1);
}

TEST_F(TimersTest, AnArmAfterTheDeadlinePassedTellsThePageAtOnce) {
  ok("auto_lock_arm", {{"afterSecs", 300}});
  clock.asleep();
  clock.advance(301s);
  // Activity after waking arrives before the sleeping wait looks at the clock.
  ok("auto_lock_arm", {{"afterSecs", 300}});
  clock.wake();
  EXPECT_EQ(events, 1);
  // Nothing was armed in its place, and the old wait stays quiet.
  pump(kWithinPoll);
  clock.advance(1h);
  pump(kWithinPoll);
  EXPECT_EQ(events, 1);
}

TEST_F(TimersTest, HundredRapidArmsGiveOneEvent) {
  for (int i = 0; i < 100; ++i) ok("auto_lock_arm", {{"afterSecs", 1}});
  clock.advance(2s);
  pump(kEventually, [&] { return events > 0; });
  pump(kWithinPoll);
  EXPECT_EQ(events, 1);
}

TEST_F(TimersTest, AReArmOrCancelAtTheDeadlineWins) {
  ok("auto_lock_arm", {{"afterSecs", 1}});
  clock.advance(999ms);
  ok("auto_lock_arm", {{"afterSecs", 300}});
  clock.advance(1ms);
  pump(kWithinPoll);
  EXPECT_EQ(events, 0) << "the first timer fired after being replaced";

  ok("auto_lock_arm", {{"afterSecs", 1}});
  clock.asleep();
  clock.advance(1s);  // due: the wait is still asleep
  ok("auto_lock_cancel");
  clock.wake();
  clock.advance(1h);
  pump(kWithinPoll);
  EXPECT_EQ(events, 0) << "a cancelled timer fired";
  EXPECT_FALSE(lock->deadline.has_value());
}

TEST_F(TimersTest, ZeroSecondsFiresOnTheFirstLook) {
  ok("auto_lock_arm", {{"afterSecs", 0}});
  pump(500ms, [&] { return events > 0; });
  EXPECT_EQ(events, 1);
}

TEST_F(TimersTest, ClearAfterAnHourAsleep) {
  EXPECT_TRUE(board->write_text("s3cret"));
  ok("schedule_clipboard_clear", {{"value", "s3cret"}, {"afterSecs", 30}});
  pump(300ms);
  EXPECT_EQ(board->text(), "s3cret");
  clock.advance(1h);
  const auto took = pump(3s, [&] { return board->clears() > 0; });
  EXPECT_EQ(board->clears(), 1);
  EXPECT_FALSE(board->text().has_value());
  EXPECT_LT(took, kWithinPoll);
  EXPECT_EQ(pending_value(), 0u) << "the value outlived its clear";
}

TEST_F(TimersTest, ZeroSecondsComparesAndClearsBeforeTheReply) {
  struct Case {
    std::optional<std::string> board;
    bool fail_read;
    bool cleared;
  } cases[] = {
      {"s3cret", false, true},
      {"s3cret\n", false, false},  // a trailing newline is another text
      {"s3cre", false, false},
      {"s3cret ", false, false},
      {"copied elsewhere", false, false},
      {std::nullopt, false, false},  // nothing on the clipboard
      {"s3cret", true, false},       // no access: left alone
  };
  for (const auto& c : cases) {
    board = std::make_shared<FakeBoard>();
    h.core()->clipboard = board;
    if (c.board) { EXPECT_TRUE(board->write_text(*c.board)); }
    board->fail_reads = c.fail_read;
    ok("schedule_clipboard_clear", {{"value", "s3cret"}, {"afterSecs", 0}});
    EXPECT_EQ(board->clears(), c.cleared ? 1 : 0) << c.board.value_or("(none)");
    if (!c.cleared) { EXPECT_EQ(board->text(), c.board); }
  }
}

TEST_F(TimersTest, ZeroSecondsReplacesThePendingClear) {
  EXPECT_TRUE(board->write_text("other"));
  ok("schedule_clipboard_clear", {{"value", "other"}, {"afterSecs", 30}});
  ok("schedule_clipboard_clear", {{"value", "mine"}, {"afterSecs", 0}});
  EXPECT_EQ(pending_value(), 0u);
  clock.advance(1h);
  pump(kWithinPoll);
  EXPECT_EQ(board->clears(), 0) << "the replaced clear still ran";
  EXPECT_EQ(board->text(), "other");
}

TEST_F(TimersTest, OnlyTheLastOfManyClearsRuns) {
  for (int i = 0; i < 100; ++i) {
    ok("schedule_clipboard_clear", {{"value", "v" + std::to_string(i)}, {"afterSecs", 1}});
  }
  EXPECT_TRUE(board->write_text("v98"));
  clock.advance(2s);
  pump(kWithinPoll);
  EXPECT_EQ(board->clears(), 0);
  EXPECT_EQ(board->text(), "v98");

  ok("schedule_clipboard_clear", {{"value", "v98"}, {"afterSecs", 1}});
  clock.advance(2s);
  pump(kEventually, [&] { return board->clears() > 0; });
  EXPECT_EQ(board->clears(), 1);
}

TEST_F(TimersTest, ACancelAtTheDeadlineKeepsTheClipboard) {
  EXPECT_TRUE(board->write_text("s3cret"));
  ok("schedule_clipboard_clear", {{"value", "s3cret"}, {"afterSecs", 1}});
  clock.asleep();
  clock.advance(1s);  // due: the wait is still asleep
  ok("cancel_clipboard_clear");
  clock.wake();
  EXPECT_EQ(pending_value(), 0u) << "a cancelled value was kept";
  pump(kWithinPoll);
  EXPECT_EQ(board->clears(), 0);
  EXPECT_EQ(board->text(), "s3cret");
}
