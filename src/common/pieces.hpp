#pragma once
// Work cut into pieces, done by the calling thread and a few helpers.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvo {

// Runs f(0) ... f(n - 1), each once, on the calling thread and up to
// `helpers` new threads, and returns when all are done. A piece goes to
// whichever thread comes for it first: on a busy machine a new thread may
// wait long for a core, and the caller then does its pieces itself instead of
// waiting; a helper that finds nothing left ends at once. f must not throw.
inline void run_pieces(std::size_t n, std::size_t helpers, std::function<void(std::size_t)> f) {
  struct State {
    std::atomic<std::size_t> next{0};
    std::size_t n = 0, done = 0;
    std::mutex m;
    std::condition_variable all_done;
    // Called only for a piece taken while some were left, so never after the caller returned.
    std::function<void(std::size_t)> f;
  };
  auto st = std::make_shared<State>();
  st->n = n;
  st->f = std::move(f);
  const auto work = [](State& s) {
    for (std::size_t k; (k = s.next.fetch_add(1)) < s.n;) {
      s.f(k);
      std::lock_guard lock(s.m);
      if (++s.done == s.n) s.all_done.notify_all();
    }
  };
  for (std::size_t i = 0; i < helpers && i + 1 < n; ++i) std::thread([st, work] { work(*st); }).detach();
  work(*st);
  std::unique_lock lock(st->m);
  st->all_done.wait(lock, [&] { return st->done == st->n; });
}

}  // namespace kelvo
