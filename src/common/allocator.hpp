#pragma once
// Allocator settings the program takes once, before its first thread.

namespace kelvo {

// A vault's file, plaintext and reply are megabytes each. glibc maps blocks
// that large afresh on first use and unmaps them on free, so the first unlock
// and save page-fault their buffers in again. Kept in the heap instead, with
// the top returned to the system only past a bound, they are reused from one
// command to the next.
void tune_allocator();

// The web engine's allocations in this process go to the C heap, where every
// freed block is wiped (allocator_wipe.cpp): its copies of the page's messages
// and of our replies then leave nothing behind once released. The engine
// takes its setting from getenv("Malloc") in its libraries' start-up code,
// before main; the program's own getenv (engine_heap.cpp) answers it while
// this holds. No variable is set, so no child process inherits it.
bool engine_on_c_heap_wanted();

// Hands the heap's free pages back to the system once no further request has
// come for a moment. Kept as above, a 10,000-entry vault's commands would
// leave tens of megabytes of freed blocks resident between commands; the next
// large command faults its pages in again, which costs little beside them.
void release_free_memory_later();

// The engine's own processes, started later, keep its faster allocator (they
// never see the answer above); the answer is withdrawn once this process's
// engine has taken it, so nothing later reads it as set.
void release_engine_allocator_setting();

}  // namespace kelvo
