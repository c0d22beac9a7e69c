#pragma once
// One ordered queue into the GTK main thread. Replies and events both travel
// through it, so the page sees them in the order they were produced.
#include <functional>
#include <memory>

namespace kelvo::shell {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // First in, first out; callable from any thread, including the main thread.
  virtual void post(std::function<void()> task) = 0;
  virtual bool is_current() const = 0;
};

// The queue drained by the default GLib main context.
std::shared_ptr<MainThread> glib_main_thread();

}  // namespace kelvo::shell
