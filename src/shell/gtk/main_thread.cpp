#include <glib.h>

#include <deque>
#include <mutex>

#include "shell/main_thread.hpp"

namespace kelvo::shell {
namespace {

class GlibMainThread final : public MainThread, public std::enable_shared_from_this<GlibMainThread> {
 public:
  GlibMainThread() : ctx_(g_main_context_default()) {}

  void post(std::function<void()> task) override {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
      if (!scheduled_) scheduled_ = wake = true;
    }
    // A single drain source keeps the order; GLib gives no order between
    // separate idle sources of equal priority.
    if (wake) {
      GSource* src = g_idle_source_new();
      g_source_set_priority(src, G_PRIORITY_DEFAULT);
      g_source_set_callback(src, &GlibMainThread::drain, this, nullptr);
      g_source_attach(src, ctx_);
      g_source_unref(src);
    }
  }

  bool is_current() const override { return g_main_context_is_owner(ctx_); }

 private:
  static gboolean drain(gpointer self_ptr) {
    auto* self = static_cast<GlibMainThread*>(self_ptr);
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(self->mu_);
        if (self->queue_.empty()) {
          self->scheduled_ = false;
          return G_SOURCE_REMOVE;
        }
        task = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      task();
    }
  }

  GMainContext* ctx_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

}  // namespace

std::shared_ptr<MainThread> glib_main_thread() {
  // Lives for the whole process: tasks may be posted by runtime threads until exit.
  static auto instance = std::make_shared<GlibMainThread>();
  return instance;
}

}  // namespace kelvo::shell
