#pragma once
// The program's 56 commands: one table of name, kind, arguments, injected
// states and body (lib/ipc/dispatch.hpp describes a row).
#include <vector>

#include "lib/ipc/dispatch.hpp"
#include "shell/bridge.hpp"

namespace kelvo::lib {

const std::vector<Command>& table();

// The program's dispatcher over the full table.
bool dispatch(shell::Invoke& call);
}  // namespace kelvo::lib
