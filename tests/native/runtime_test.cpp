#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <future>

#include "shell/runtime.hpp"

// Tasks run off the calling thread, and a blocked blocking task never holds
// up ordinary tasks or timers.
TEST(Runtime, BlockingWorkDoesNotStarveTasks) {
  auto& rt = shell::Runtime::get();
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
