#pragma once
#include "shell/bridge.hpp"

namespace kelvo {
// The program's command dispatcher: answers whether it knew the command.
bool dispatch(shell::Invoke& call);
}  // namespace kelvo
