#pragma once
namespace kelvo::lib {
// The program's entry: start-up in order, then the event loop. Does not return.
[[noreturn]] void run(int argc, char** argv);
}  // namespace kelvo::lib
