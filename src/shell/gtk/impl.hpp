#pragma once
// What the GTK backend's pieces share: the running application's state and
// the web view's signal handlers, defined beside the concern they serve.
#include <JavaScriptCore/JavaScript.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/app.hpp"

namespace kelvo::shell {

struct App::Impl {
  std::shared_ptr<AppCore> core;
  Context ctx;
  std::function<void(AppHandle)> setup;
  std::function<void(AppHandle)> page_load;
  RunOptions options;
  WebKitWebContext* web_context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The views, stacked: the current one on top, and beneath it a fresh page
  // loaded ahead to its login screen, to take over at the next lock.
  GtkWidget* views = nullptr;
  WebKitWebView* prepared = nullptr;
  bool prepared_loaded = false;  // its script runs, waiting to be shown
  guint prepare_timer = 0;
  // Only while a vault is open: a locked program has nothing to lock, and
  // the page ahead costs a web process.
  bool prepare_wanted = false;
  bool setup_done = false;
  // A close request first asks the page whether it may close (no time limit:
  // the user may be answering), then lets it finish its pending saves (limited).
  enum class Closing { No, Asking, Saving };
  Closing closing = Closing::No;
  guint close_timer = 0;
  guint heartbeat = 0;      // while asking: the page must keep answering a trivial call
  gint64 ping_sent_us = 0;  // when the unanswered call went out, or 0
  gint64 asking_since_us = 0;
  // Where this process's engine decoded the page's messages (held, so it can be collected at lock).
  JSGlobalContextRef message_context = nullptr;
};

namespace gtk {

inline constexpr const char* kMessageHandler = "kelvo";
// Injected before the page's own script when the link opener is on.
extern const char* const kLinkClickScript;

void eval_script(App::Impl* impl, std::string_view script);

// The page and its web view (view.cpp).
void serve_scheme(WebKitURISchemeRequest* request, gpointer data);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data);
void restart_web_process(App::Impl* impl);
void schedule_prepared_page(App::Impl* impl);
WebKitWebView* make_view(App::Impl* impl);

// Closing the window (close.cpp).
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
void on_view_close(WebKitWebView*, gpointer data);
void on_window_destroy(GtkWidget*, gpointer data);

}  // namespace gtk
}  // namespace kelvo::shell
