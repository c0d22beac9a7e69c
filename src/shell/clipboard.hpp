#pragma once
// Native clipboard text access. GTK's clipboard lives on the main thread, so
// calls from runtime threads are marshalled there and wait for the answer.
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "shell/main_thread.hpp"

namespace shell {

class Clipboard {
 public:
  explicit Clipboard(std::shared_ptr<MainThread> main) : main_(std::move(main)) {}
  // The clipboard's text, nothing when it holds none.
  kelvo::Result<std::optional<std::string>> read_text();
  kelvo::Result<void> write_text(const std::string& text);
  kelvo::Result<void> clear();

 private:
  std::shared_ptr<MainThread> main_;
};

}  // namespace shell
