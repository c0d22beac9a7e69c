#include "common/allocator.hpp"

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

namespace kelvo {
namespace {

// WebKit's allocator hands its work to the C library's when this is set.
constexpr const char* kEngineOnCHeap = "Malloc";
constexpr const char* kRestarted = "KELVO_ENGINE_HEAP_SET";
bool engine_setting_ours = false;

}  // namespace

void tune_allocator() {
  // Above a 10,000-entry vault's buffers, below the point where one block
  // kept in the heap would matter to the machine.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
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

void release_engine_allocator_setting() {
  if (engine_setting_ours) ::unsetenv(kEngineOnCHeap);
  engine_setting_ours = false;
}

}  // namespace kelvo
