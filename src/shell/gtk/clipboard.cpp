/*
 * Implements the clipboard interface over GTK by passing each operation as a lambda to on_main.
 * Off the main thread, the lambda is posted there and the caller blocks on a future that carries
 * back its result or exception.
 */
#include "shell/clipboard.hpp"

#include <gtk/gtk.h>

#include <future>

namespace kelvo::shell {
namespace {

template <class F>
auto on_main(MainThread& main, F f) -> decltype(f()) {
  // Posting from the main thread and then waiting would block the very thread that has to run the
  // task.
  if (main.is_current()) return f();
  auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
  auto fut = task->get_future();
  main.post([task] { (*task)(); });
  return fut.get();
}

GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

class GtkClipboardAccess final : public Clipboard {
 public:
  explicit GtkClipboardAccess(std::shared_ptr<MainThread> main) : main_(std::move(main)) {}
  kelvo::Result<std::optional<std::string>> read_text() override;
  kelvo::Result<void> write_text(const std::string& text) override;
  kelvo::Result<void> clear() override;

 private:
  std::shared_ptr<MainThread> main_;
};

kelvo::Result<std::optional<std::string>> GtkClipboardAccess::read_text() {
  return on_main(*main_, []() -> kelvo::Result<std::optional<std::string>> {
    gchar* text = gtk_clipboard_wait_for_text(board());
    if (!text) return std::optional<std::string>{};
    std::string out(text);
    // The text may be a copied secret: wipe GLib's copy before freeing it.
    volatile char* p = text;
    // Writing through volatile keeps the compiler from dropping these stores as dead before the
    // free.
    for (std::size_t i = 0; i < out.size(); ++i) p[i] = 0;
    g_free(text);
    return std::optional<std::string>{std::move(out)};
  });
}

kelvo::Result<void> GtkClipboardAccess::write_text(const std::string& text) {
  // Capturing text by reference works because on_main waits for the lambda to finish.
  return on_main(*main_, [&text]() -> kelvo::Result<void> {
    gtk_clipboard_set_text(board(), text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_store(board());
    return {};
  });
}

kelvo::Result<void> GtkClipboardAccess::clear() {
  return on_main(*main_, []() -> kelvo::Result<void> {
    // Setting an empty text first takes the selection over from another program;
    // gtk_clipboard_clear only gives up a selection this process owns.
    gtk_clipboard_set_text(board(), "", 0);
    gtk_clipboard_clear(board());
    return {};
  });
}

}  // namespace

std::shared_ptr<Clipboard> gtk_clipboard(std::shared_ptr<MainThread> main) {
  return std::make_shared<GtkClipboardAccess>(std::move(main));
}

}  // namespace kelvo::shell
