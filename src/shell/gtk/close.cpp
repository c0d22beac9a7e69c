// Closing the window: the page is asked whether it may close, then given a
// few seconds to finish its pending saves.
#include <JavaScriptCore/JavaScript.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <string.h>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/allocator.hpp"
#include "shell/clipboard.hpp"
#include "shell/dialogs.hpp"
#include "shell/exception_name.hpp"
#include "shell/gtk/impl.hpp"
#include "shell/paths.hpp"
#include "shell/permissions.hpp"
#include "shell/scheme.hpp"

namespace kelvo::shell::gtk {

// The page may hold an edit whose delayed save has not started yet: before the
// window goes, it is asked to finish its pending saves, for a few seconds at
// most (RunOptions::close_limit_ms).
constexpr guint kHeartbeatMs = 1000;
constexpr const char* kFlushScript =
    "if (typeof window.__KELVO_FLUSH__ === 'function') { await window.__KELVO_FLUSH__(); } return true;";
// Before that the page may keep the window open (a changed form asks whether to
// discard it); anything but an explicit false lets the close go on.
constexpr const char* kMayCloseScript =
    "if (typeof window.__KELVO_MAY_CLOSE__ !== 'function') { return true; }"
    " return (await window.__KELVO_MAY_CLOSE__()) !== false;";

void finish_close(App::Impl* impl) {
  if (impl->window) gtk_widget_destroy(impl->window);
}

void stop_heartbeat(App::Impl* impl) {
  if (impl->heartbeat) g_source_remove(std::exchange(impl->heartbeat, 0));
  impl->ping_sent_us = 0;
  impl->asking_since_us = 0;
}

void on_flushed(GObject* view, GAsyncResult* res, gpointer data) {
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
  if (error) {
    std::fprintf(stderr, "close: pending saves not confirmed: %s\n", error->message);
    g_clear_error(&error);
  }
  if (v) g_object_unref(v);
  auto* impl = static_cast<App::Impl*>(data);
  if (impl->close_timer) g_source_remove(std::exchange(impl->close_timer, 0));
  finish_close(impl);
}

gboolean on_flush_timeout(gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  impl->close_timer = 0;
  if (impl->window) std::fprintf(stderr, "close: pending saves did not finish in time\n");
  finish_close(impl);
  return G_SOURCE_REMOVE;
}

// The second step: the time limit covers the saves only.
void save_and_close(App::Impl* impl) {
  stop_heartbeat(impl);
  if (!impl->view) return finish_close(impl);
  impl->closing = App::Impl::Closing::Saving;
  g_object_ref(impl->view);  // outlives the window while the answer is awaited
  webkit_web_view_call_async_javascript_function(
      impl->view, kFlushScript, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        on_flushed(view, res, data);
        g_object_unref(view);
      },
      impl);
  impl->close_timer = g_timeout_add(impl->options.close_limit_ms, on_flush_timeout, impl);
}

void on_close_answer(GObject* view, GAsyncResult* res, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
  const bool keep = !error && v && jsc_value_is_boolean(v) && !jsc_value_to_boolean(v);
  // Answered too late: the page stopped responding and the close went on without it.
  const bool current = impl->closing == App::Impl::Closing::Asking;
  if (error) {
    if (current) std::fprintf(stderr, "close: the page could not answer (%s); closing\n", error->message);
    g_clear_error(&error);
  }
  if (v) g_object_unref(v);
  if (!current) return;
  if (keep) {
    stop_heartbeat(impl);
    impl->closing = App::Impl::Closing::No;
    return;
  }
  save_and_close(impl);
}

// A page that hangs cannot answer the question; it closes as before. A page
// showing the question stays idle and answers this call at once.
gboolean on_heartbeat(gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (!impl->view || impl->closing != App::Impl::Closing::Asking) {
    impl->heartbeat = 0;
    return G_SOURCE_REMOVE;
  }
  const gint64 now = g_get_monotonic_time();
  const gint64 limit_us = gint64{impl->options.close_limit_ms} * 1000;
  // Tests wait for this instead of a fixed time: a whole beat past the limit
  // and the question is still open.
  if (impl->options.report_close_waits && impl->asking_since_us &&
      now - impl->asking_since_us >= limit_us + gint64{kHeartbeatMs} * 1000) {
    std::fprintf(stderr, "close: still asking after the time limit\n");
    impl->asking_since_us = 0;
  }
  if (impl->ping_sent_us) {
    if (now - impl->ping_sent_us < limit_us) return G_SOURCE_CONTINUE;
    std::fprintf(stderr, "close: the page stopped responding; closing\n");
    impl->heartbeat = 0;  // this source ends with the return below
    save_and_close(impl);
    return G_SOURCE_REMOVE;
  }
  impl->ping_sent_us = now;
  g_object_ref(impl->view);
  webkit_web_view_evaluate_javascript(
      impl->view, "true", -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
        if (v) g_object_unref(v);
        static_cast<App::Impl*>(data)->ping_sent_us = 0;
        g_object_unref(view);
      },
      impl);
  return G_SOURCE_CONTINUE;
}

void request_close(App::Impl* impl) {
  if (!impl->view) return finish_close(impl);
  // A repeated request neither asks a second question nor extends the time limit.
  if (impl->closing != App::Impl::Closing::No) return;
  impl->closing = App::Impl::Closing::Asking;
  impl->asking_since_us = g_get_monotonic_time();
  impl->heartbeat = g_timeout_add(kHeartbeatMs, on_heartbeat, impl);
  g_object_ref(impl->view);
  webkit_web_view_call_async_javascript_function(
      impl->view, kMayCloseScript, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        on_close_answer(view, res, data);
        g_object_unref(view);
      },
      impl);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  request_close(static_cast<App::Impl*>(data));
  return TRUE;  // held until the page agrees and has saved
}

void on_view_close(WebKitWebView*, gpointer data) { request_close(static_cast<App::Impl*>(data)); }

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  impl->window = nullptr;
  impl->view = nullptr;
  gtk_main_quit();
}

}  // namespace kelvo::shell::gtk
