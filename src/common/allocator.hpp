#pragma once
// Allocator settings the program takes once, before its first thread.

namespace kelvo {

// A vault's file, plaintext and reply are megabytes each. glibc maps blocks
// that large afresh on every use and unmaps them on free, so each unlock and
// save page-faults its buffers in again (here that costs more than sealing
// them). Kept in the heap instead, with the top returned to the system only
// past a bound, they are reused from one command to the next.
void tune_allocator();

}  // namespace kelvo
