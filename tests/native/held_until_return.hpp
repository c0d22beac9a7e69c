#pragma once
// Shows that a call ended on its cancel by the order of events, not by how
// long it took: what the call waits for (a held answer, a clock that stands
// still) is let go only once the call has returned, so the call cannot have
// ended on it. A call that ignores its cancel is let go after a long while
// instead, so the test fails rather than hangs.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace test {

class HeldUntilReturn {
 public:
  explicit HeldUntilReturn(std::function<void()> let_go, std::chrono::seconds give_up = std::chrono::seconds(60))
      : let_go_(std::move(let_go)), thread_([this, give_up] {
          std::unique_lock lock(mu_);
          returned_cv_.wait_for(lock, give_up, [this] { return returned_; });
          let_go_early_ = !returned_;
          lock.unlock();
          let_go_();
        }) {}
  ~HeldUntilReturn() {
    returned();
    thread_.join();
  }
  HeldUntilReturn(const HeldUntilReturn&) = delete;
  HeldUntilReturn& operator=(const HeldUntilReturn&) = delete;

  // Called as the call under test returns: true when nothing was let go
  // before it.
  bool returned() {
    std::lock_guard lock(mu_);
    if (!returned_) {
      returned_ = true;
      held_at_return_ = !let_go_early_;
      returned_cv_.notify_all();
    }
    return held_at_return_;
  }

 private:
  std::function<void()> let_go_;
  std::mutex mu_;
  std::condition_variable returned_cv_;
  bool returned_ = false;
  bool let_go_early_ = false;
  bool held_at_return_ = false;
  std::thread thread_;
};

}  // namespace test
