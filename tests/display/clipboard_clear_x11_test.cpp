// The clipboard clear against a real X server (run under xvfb-run): another
// client, xclip, owns the clipboard and reads it back afterwards.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "clipboard_clear/clipboard_clear.hpp"
#include "shell/bridge.hpp"
#include "shell/clipboard.hpp"

using namespace std::chrono_literals;

namespace {

std::string xclip_get() {
  FILE* p = ::popen("timeout 5 xclip -selection clipboard -o 2>/dev/null", "r");
  if (!p) return "(xclip failed)";
  std::string out;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// xclip keeps serving the text from the background until another client
// takes the clipboard; its output must not hold the test's pipes open. Its
// claim reaches the X server from the background copy, possibly after the
// command returned: true once the clipboard reads back the text.
bool xclip_set(const std::string& text) {
  FILE* p = ::popen("xclip -selection clipboard -i >/dev/null 2>&1", "w");
  if (!p) return false;
  std::fwrite(text.data(), 1, text.size(), p);
  if (::pclose(p) != 0) return false;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (xclip_get() != text) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Runs the main loop (the clear reads the clipboard through it) until `done`
// holds; false when it does not within a generous while.
template <class F>
bool run_main_loop_until(F done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The boot clock and the wait's naps in the test's hand: the clear comes due
// only when the test moves the clock on and lets the wait look.
struct HandClock {
  struct Shared {
    std::atomic<std::int64_t> ns{1'000'000'000'000};
    std::mutex mu;
    std::deque<std::function<void()>> looks;
  };
  std::shared_ptr<Shared> s = std::make_shared<Shared>();
  kelvo::shell::BootClock clock() const {
    return [s = s] { return std::chrono::nanoseconds(s->ns.load()); };
  }
  kelvo::shell::BootPoll poll() const {
    return [weak = std::weak_ptr<Shared>(s)](std::chrono::nanoseconds, std::function<void()> look) {
      if (auto s = weak.lock()) {
        std::lock_guard l(s->mu);
        s->looks.push_back(std::move(look));
      }
    };
  }
  void advance(std::chrono::nanoseconds d) { s->ns += d.count(); }
  // Every sleeping wait looks once.
  void look() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard l(s->mu);
      now.swap(s->looks);
    }
    for (auto& f : now) f();
  }
};

struct ClipboardOnX : ::testing::Test {
  std::shared_ptr<kelvo::shell::AppCore> core = std::make_shared<kelvo::shell::AppCore>();
  std::shared_ptr<kelvo::ClearState> state = std::make_shared<kelvo::ClearState>();
  HandClock hand;

  void SetUp() override {
    state->clock = hand.clock();
    state->poll = hand.poll();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    core->main = kelvo::shell::glib_main_thread();
    core->bridge = std::make_shared<kelvo::shell::Bridge>(core->main);
    core->clipboard = kelvo::shell::gtk_clipboard(core->main);
  }

  // The clear wipes the value once it has compared. It holds the state's
  // lock while it reads the clipboard through this thread's main loop, so
  // this thread only tries the lock: busy counts as not yet done.
  bool clear_done() {
    std::unique_lock l(state->mu, std::try_to_lock);
    return l.owns_lock() && state->value.size() == 0;
  }
};

}  // namespace

TEST_F(ClipboardOnX, OneSecondLaterOnlyTheExactCopyIsCleared) {
  struct Case {
    const char* on_board;
    const char* after;
  } cases[] = {
      {"s3cret", ""},
      {"copied elsewhere", "copied elsewhere"},
      {"s3cret\n", "s3cret\n"},  // a trailing newline makes it another text
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(xclip_set(c.on_board)) << "xclip never served " << c.on_board;
    kelvo::clipboard_clear::schedule_clipboard_clear(kelvo::shell::AppHandle(core), state, "s3cret", 1);
    hand.look();
    hand.advance(999ms);
    hand.look();
    EXPECT_EQ(xclip_get(), c.on_board) << "cleared before its time";
    ASSERT_FALSE(clear_done());
    hand.advance(1ms);
    hand.look();
    ASSERT_TRUE(run_main_loop_until([&] { return clear_done(); })) << "the clear never ran";
    EXPECT_EQ(xclip_get(), c.after) << c.on_board;
  }
}
