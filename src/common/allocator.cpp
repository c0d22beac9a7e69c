#include "common/allocator.hpp"

#include <malloc.h>
#include <stdlib.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <thread>

namespace kelvo {
namespace {

// WebKit's allocator hands its work to the C library's when this is set.
constexpr const char* kEngineOnCHeap = "Malloc";
constexpr const char* kRestarted = "KELVO_ENGINE_HEAP_SET";
bool engine_setting_ours = false;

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

void engine_on_c_heap(char** argv) {
  if (::getenv(kEngineOnCHeap)) {
    // Set by the first start (or by whoever started us).
    engine_setting_ours = ::getenv(kRestarted) != nullptr;
    ::unsetenv(kRestarted);
    return;
  }
  // The file itself, not /proc/self/exe: the process keeps its own name.
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  ::setenv(kEngineOnCHeap, "1", 1);
  ::setenv(kRestarted, "1", 1);
  ::execv(self, argv);
  // No second start: the engine keeps its own allocator.
  ::unsetenv(kEngineOnCHeap);
  ::unsetenv(kRestarted);
}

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

void release_engine_allocator_setting() {
  if (engine_setting_ours) ::unsetenv(kEngineOnCHeap);
  engine_setting_ours = false;
}

}  // namespace kelvo
