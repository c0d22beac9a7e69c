#pragma once
// Native clipboard text access. GTK's clipboard lives on the main thread, so
// the desktop's clipboard marshals calls from runtime threads there and waits
// for the answer. Tests put a clipboard of their own in its place.
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "shell/main_thread.hpp"

namespace kelvo::shell {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text, nothing when it holds none.
  virtual kelvo::Result<std::optional<std::string>> read_text() = 0;
  virtual kelvo::Result<void> write_text(const std::string& text) = 0;
  virtual kelvo::Result<void> clear() = 0;
};

// The desktop's CLIPBOARD selection through GTK.
std::shared_ptr<Clipboard> gtk_clipboard(std::shared_ptr<MainThread> main);

}  // namespace kelvo::shell
