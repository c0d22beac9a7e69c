// The clipboard clear against a real X server (run under xvfb-run): another
// client, xclip, owns the clipboard and reads it back afterwards.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "clipboard_clear/clipboard_clear.hpp"
#include "shell/bridge.hpp"
#include "shell/clipboard.hpp"

using namespace std::chrono_literals;

namespace {

// xclip keeps serving the text from the background until another client
// takes the clipboard; its output must not hold the test's pipes open.
void xclip_set(const std::string& text) {
  FILE* p = ::popen("xclip -selection clipboard -i >/dev/null 2>&1", "w");
  ASSERT_NE(p, nullptr);
  std::fwrite(text.data(), 1, text.size(), p);
  ASSERT_EQ(::pclose(p), 0);
}

std::string xclip_get() {
  FILE* p = ::popen("timeout 5 xclip -selection clipboard -o 2>/dev/null", "r");
  if (!p) return "(xclip failed)";
  std::string out;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

void run_main_loop_for(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
}

struct ClipboardOnX : ::testing::Test {
  std::shared_ptr<kelvo::shell::AppCore> core = std::make_shared<kelvo::shell::AppCore>();
  std::shared_ptr<kelvo::ClearState> state = std::make_shared<kelvo::ClearState>();

  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    core->main = kelvo::shell::glib_main_thread();
    core->bridge = std::make_shared<kelvo::shell::Bridge>(core->main);
    core->clipboard = kelvo::shell::gtk_clipboard(core->main);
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
    xclip_set(c.on_board);
    ASSERT_EQ(xclip_get(), c.on_board);
    kelvo::clipboard_clear::schedule_clipboard_clear(kelvo::shell::AppHandle(core), state, "s3cret", 1);
    run_main_loop_for(400ms);
    EXPECT_EQ(xclip_get(), c.on_board) << "cleared before its time";
    run_main_loop_for(1800ms);
    EXPECT_EQ(xclip_get(), c.after) << c.on_board;
  }
}
