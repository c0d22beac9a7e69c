#include "shell/runtime.hpp"

#include <algorithm>

namespace kelvo::shell {

Runtime::Runtime()
    : guard_(asio::make_work_guard(io_)),
      // Blocking calls wait on the network, not the CPU: allow more of them
      // than there are cores before they queue.
      blocking_(16) {
  const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

Runtime& Runtime::get() {
  // Deliberately leaked: detached tasks may still run while the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

}  // namespace kelvo::shell
