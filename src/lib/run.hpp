#pragma once
namespace kelvo {
// The program's entry: start-up in order, then the event loop. Does not return.
[[noreturn]] void run(int argc, char** argv);
}  // namespace kelvo
