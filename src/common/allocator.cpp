#include "common/allocator.hpp"

#include <malloc.h>

namespace kelvo {

void tune_allocator() {
  // Above a 10,000-entry vault's buffers, below the point where one block
  // kept in the heap would matter to the machine.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
}

}  // namespace kelvo
