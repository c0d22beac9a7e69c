#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <future>
#include <stdexcept>
#include <utility>

#include "shell/runtime.hpp"

// Tasks run off the calling thread, and a blocked blocking task never holds
// up ordinary tasks or timers.
TEST(Runtime, BlockingWorkDoesNotStarveTasks) {
  auto& rt = kelvo::shell::Runtime::get();
  EXPECT_GE(rt.io_threads(), 2u);

  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<std::future<void>> blocked;
  for (int i = 0; i < 8; ++i) {
    auto p = std::make_shared<std::promise<void>>();
    blocked.push_back(p->get_future());
    rt.spawn_blocking([released, p] {
      released.wait();
      p->set_value();
    });
  }

  std::promise<std::thread::id> ran;
  rt.spawn([&ran] { ran.set_value(std::this_thread::get_id()); });
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());

  std::promise<void> fired;
  asio::steady_timer timer(rt.io(), std::chrono::milliseconds(5));
  timer.async_wait([&fired](const asio::error_code&) { fired.set_value(); });
  fired.get_future().get();

  release.set_value();
  for (auto& f : blocked) f.get();
}

namespace {
// Tells the test when it is destroyed: after the handler that caught it ended.
struct Thrown : std::runtime_error {
  std::promise<void>* done;
  explicit Thrown(std::promise<void>* d) : std::runtime_error("secret text"), done(d) {}
  Thrown(Thrown&& o) noexcept : std::runtime_error(o), done(std::exchange(o.done, nullptr)) {}
  ~Thrown() override {
    if (done) done->set_value();
  }
};
}  // namespace

// A task that throws is logged by its type and dropped; both pools keep serving.
TEST(Runtime, AThrowingTaskIsLoggedAndThePoolsGoOn) {
  auto& rt = kelvo::shell::Runtime::get();
  const std::string line = "runtime: a task ended with an exception ((anonymous namespace)::Thrown)\n";
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    std::promise<void> handled;
    auto throwing = [&handled] { throw Thrown(&handled); };
    if (i == 0)
      rt.spawn(throwing);
    else
      rt.spawn_blocking(throwing);
    handled.get_future().get();
    std::promise<void> ran;
    if (i == 0)
      rt.spawn([&ran] { ran.set_value(); });
    else
      rt.spawn_blocking([&ran] { ran.set_value(); });
    ran.get_future().get();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line);
}
