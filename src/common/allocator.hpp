#pragma once
// Allocator settings the program takes once, before its first thread.

namespace kelvo {

// A vault's file, plaintext and reply are megabytes each. glibc maps blocks
// that large afresh on first use and unmaps them on free, so the first unlock
// and save page-fault their buffers in again. Kept in the heap instead, with
// the top returned to the system only past a bound, they are reused from one
// command to the next.
void tune_allocator();

}  // namespace kelvo
