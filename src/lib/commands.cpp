#include "lib/commands.hpp"

namespace kelvo {

bool dispatch(shell::Invoke& call) {
  if (call.name == "host_os") {
    call.reply.resolve("linux");
    return true;
  }
  return false;
}

}  // namespace kelvo
