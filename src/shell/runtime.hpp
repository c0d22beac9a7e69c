#pragma once
// The asynchronous runtime: asynchronous command bodies and the program's own
// tasks run on a small pool of I/O threads driving one asio::io_context.
// Work that blocks a thread (HTTP transfers, name lookups, file I/O of a
// transfer) must go through spawn_blocking, which runs on a separate pool, so a
// slow network call never holds an I/O thread and timers keep firing.
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "shell/exception_name.hpp"

namespace kelvo::shell {

class Runtime {
 public:
  // Created on first use; never torn down (tasks simply stop with the process).
  static Runtime& get();

  asio::io_context& io() { return io_; }

  // A task that throws is logged and dropped; the threads keep running.
  template <class F>
  void spawn(F&& f) {
    asio::post(io_, guarded(std::forward<F>(f)));
  }

  template <class F>
  void spawn_blocking(F&& f) {
    asio::post(blocking_, guarded(std::forward<F>(f)));
  }

  std::size_t io_threads() const { return threads_.size(); }

 private:
  Runtime();

  template <class F>
  static auto guarded(F&& f) {
    return [f = std::forward<F>(f)]() mutable {
      try {
        f();
      } catch (...) {
        std::fprintf(stderr, "runtime: a task ended with an exception (%s)\n", current_exception_name().c_str());
        std::fflush(stderr);
      }
    };
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

}  // namespace kelvo::shell
