#include "common/allocator.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelvo {
namespace {

// Constant-initialized: read by the engine's start-up code, before main.
std::atomic<bool> engine_heap_wanted{true};

// Long enough for the engine to be done with what it was just handed.
constexpr auto kQuietBeforeTrim = std::chrono::milliseconds(300);
std::atomic<unsigned> trim_requests{0};
std::atomic<bool> trimmer_running{false};

}  // namespace

void tune_allocator() {
  // Above a 10,000-entry vault's buffers, below the point where one block
  // kept in the heap would matter to the machine.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  // One heap for every thread: each worker on an arena of its own kept its
  // share of a large command's blocks (tens of megabytes per arena at 10,000
  // entries), and the free space at the top of a thread's arena is beyond the
  // reach of malloc_trim. Small blocks still come from per-thread caches.
  mallopt(M_ARENA_MAX, 1);
}

bool engine_on_c_heap_wanted() { return engine_heap_wanted.load(std::memory_order_relaxed); }

void release_free_memory_later() {
  trim_requests.fetch_add(1);
  if (trimmer_running.exchange(true)) return;
  std::thread([] {
    for (;;) {
      unsigned seen = trim_requests.load();
      std::this_thread::sleep_for(kQuietBeforeTrim);
      if (trim_requests.load() != seen) continue;
      malloc_trim(0);
      trimmer_running.store(false);
      // A request that came while trimming, after the last look, gets its own turn.
      if (trim_requests.load() == seen || trimmer_running.exchange(true)) return;
    }
  }).detach();
}

void release_engine_allocator_setting() { engine_heap_wanted.store(false, std::memory_order_relaxed); }

}  // namespace kelvo
