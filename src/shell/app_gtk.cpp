// The running application on GTK 3 + WebKitGTK 4.1: the window, the web view,
// our own scheme serving the embedded page, and the message road to the bridge.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <string.h>

#include "common/allocator.hpp"
#include "shell/app.hpp"
#include "shell/clipboard.hpp"
#include "shell/color_scheme.hpp"
#include "shell/dialogs.hpp"
#include "shell/exception_name.hpp"
#include "shell/paths.hpp"
#include "shell/permissions.hpp"
#include "shell/scheme.hpp"

// Exported by JavaScriptCore without a public header: a full collection and
// sweep, now.
extern "C" JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace shell {

struct App::Impl {
  std::shared_ptr<AppCore> core;
  Context ctx;
  std::function<void(AppHandle)> setup;
  std::function<void(AppHandle)> page_load;
  RunOptions options;
  WebKitWebContext* web_context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool setup_done = false;
  // A close request first asks the page whether it may close (no time limit:
  // the user may be answering), then lets it finish its pending saves (limited).
  enum class Closing { No, Asking, Saving };
  Closing closing = Closing::No;
  guint close_timer = 0;
  guint heartbeat = 0;       // while asking: the page must keep answering a trivial call
  gint64 ping_sent_us = 0;   // when the unanswered call went out, or 0
  // Where this process's engine decoded the page's messages (held, so it can be collected at lock).
  JSGlobalContextRef message_context = nullptr;
};

namespace {

void eval_script(App::Impl* impl, const std::string& script);

constexpr const char* kMessageHandler = "kelvo";

// Routes link clicks meant for a new window (or with Ctrl/Shift) to the
// desktop's browser or mail/telephone handler. Injected before the page's own
// script; every other click is left to the web view.
constexpr const char* kLinkClickScript = R"JS((function () {
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && typeof n.nodeName === 'string' && n.nodeName.toUpperCase() === 'A') { link = n; break; }
    }
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    window.webkit.messageHandlers.kelvo.postMessage(
      JSON.stringify({ id: 0, cmd: 'shell:opener|open_url', args: { url: link.href } }));
  });
})();)JS";

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse res = serve_asset(impl->ctx.assets, request_path(uri ? uri : "", kOrigin));

  auto* vec = new std::vector<std::uint8_t>(std::move(res.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      vec->data(), vec->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, vec);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status), nullptr);

  // Setting our own headers replaces the content type set on the response,
  // so it goes into the headers too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, res.mime.c_str(), nullptr);
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
  if (!impl->ctx.content_security_policy.empty()) {
    soup_message_headers_replace(headers, "Content-Security-Policy", impl->ctx.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_content_type(response, res.mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);

  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Covers dropped files too: dropping one asks to navigate to its file: address.
      if (!uri || !navigation_allowed(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // The page needs no device, location, notification or clipboard-read rights.
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context = webkit_javascript_result_get_global_context(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context && context != impl->message_context) {
    JSGlobalContextRetain(context);
    if (impl->message_context) JSGlobalContextRelease(impl->message_context);
    impl->message_context = context;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* raw = jsc_value_to_string(value);
  const char* page = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
  const bool own = page && is_own_origin(page);
  std::string message = raw ? raw : "";
  // The message may carry a master password.
  if (raw) explicit_bzero(raw, message.size());
  g_free(raw);
  // An exception must not unwind into GTK's C frames, which would end the
  // process; the call itself is rejected when its responder goes.
  try {
    impl->core->bridge->receive(message, impl->ctx.window.label, own);
  } catch (...) {
    std::fprintf(stderr, "ipc: a page message ended with an exception (%s)\n", current_exception_name().c_str());
    std::fflush(stderr);
  }
  explicit_bzero(message.data(), message.size());
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Ended on purpose at lock: the page simply starts again.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    std::fprintf(stderr, "webview: web process ended (%s); reloading the page\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  }
  // Calls still running answer the page that made them, not this one.
  static_cast<App::Impl*>(data)->core->bridge->new_page();
  webkit_web_view_load_uri(view, std::string(kStartUrl).c_str());
}

// Whatever starts a page load (the lock's restart, a crash, or a reload the
// page asked for itself), the page that arrives must meet a closed vault and
// must not receive the answers meant for the page before it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_STARTED) return;
  auto* impl = static_cast<App::Impl*>(data);
  if (impl->page_load) impl->page_load(AppHandle(impl->core));
  impl->core->bridge->new_page();
}

struct MenuAction {
  WebKitContextMenuAction action;
  const char* name;
};

// What a right-click may offer: editing and spelling in text fields, copying
// a selection. Navigation (Back, Forward, Stop, Reload) would load the page
// afresh behind the user's back; links and images open nothing here either.
constexpr MenuAction kMenuActions[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, "spelling-guess"},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, "no-guesses-found"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, "ignore-spelling"},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, "learn-spelling"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, "ignore-grammar"},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "cut"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "copy"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "paste"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "paste-as-plain-text"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "delete"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "select-all"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "insert-emoji"},
    {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, "input-methods"},
    {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, "unicode"},
};

const char* kept_menu_action(WebKitContextMenuAction action, bool developer_tools) {
  if (action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) return developer_tools ? "inspect-element" : nullptr;
  for (const auto& a : kMenuActions)
    if (a.action == action) return a.name;
  return nullptr;
}

// Keeps the allowed items (with WebKit's own labels, in the desktop's
// language) and the separators between them; no menu at all when none is left.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  Json report = Json::array();
  bool after_item = false;
  for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!after_item) {
        webkit_context_menu_remove(menu, item);
        continue;
      }
      after_item = false;
      ++i;
      continue;
    }
    const char* name = kept_menu_action(webkit_context_menu_item_get_stock_action(item), impl->ctx.developer_tools);
    if (!name) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* action = webkit_context_menu_item_get_action(item);
    G_GNUC_END_IGNORE_DEPRECATIONS
    const gchar* label = nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (action) label = gtk_action_get_label(action);
    G_GNUC_END_IGNORE_DEPRECATIONS
    report.push_back({{"action", name}, {"label", label ? label : ""}});
    after_item = true;
    ++i;
  }
  // A separator left last has nothing after it.
  if (guint n = webkit_context_menu_get_n_items(menu); n > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
  if (impl->options.report_context_menu) {
    eval_script(impl, "window.__KELVO_CONTEXT_MENU__ = " + report.dump() + ";");
    return TRUE;
  }
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// Each message the page sent became a string of this process's script engine
// on its way to us, kept until the engine collects it: collected (and swept,
// so its blocks are freed and wiped) now.
void collect_message_strings(App::Impl* impl) {
  if (impl->message_context) JSSynchronousGarbageCollectForDebugging(impl->message_context);
}

// A trivial script after those already sent: once it has run, so have they,
// with the page's own steps after them (a lock's reply, then its login screen).
void restart_web_process(App::Impl* impl) {
  collect_message_strings(impl);
  if (!impl->options.restart_page_at_lock) return;
  if (!impl->view || impl->closing != App::Impl::Closing::No) return;
  g_object_ref(impl->view);
  webkit_web_view_evaluate_javascript(
      impl->view, "true", -1, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* res, gpointer data) {
        auto* view = WEBKIT_WEB_VIEW(object);
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(view, res, nullptr);
        if (v) g_object_unref(v);
        auto* impl = static_cast<App::Impl*>(data);
        // A window closing meanwhile lets its page finish its saves instead.
        if (impl->view == view && impl->closing == App::Impl::Closing::No) webkit_web_view_terminate_web_process(view);
        collect_message_strings(impl);
        g_object_unref(view);
      },
      impl);
}

// The page may hold an edit whose delayed save has not started yet: before the
// window goes, it is asked to finish its pending saves, for a few seconds at most.
constexpr guint kFlushLimitMs = 4000;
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
  impl->close_timer = g_timeout_add(kFlushLimitMs, on_flush_timeout, impl);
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
  if (impl->ping_sent_us) {
    if (now - impl->ping_sent_us < gint64{kFlushLimitMs} * 1000) return G_SOURCE_CONTINUE;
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
  impl->heartbeat = g_timeout_add(1000, on_heartbeat, impl);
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

void eval_script(App::Impl* impl, const std::string& script) {
  if (!impl->view) return;
  webkit_web_view_evaluate_javascript(impl->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

WebKitWebContext* make_web_context(App::Impl* impl) {
  WebKitWebsiteDataManager* data = nullptr;
  auto dir = app_data_dir(impl->ctx.info.identifier);
  if (dir && create_private_dir(*dir / "webview")) {
    auto base = (*dir / "webview").string();
    auto cache = (*dir / "webview" / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    std::fprintf(stderr, "webview: no data directory; page storage will not persist\n");
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), serve_scheme, impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return ctx;
}

WebKitWebView* make_view(App::Impl* impl) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  for (const auto& script : impl->ctx.init_scripts) {
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  g_signal_connect(ucm, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), impl);
  webkit_user_content_manager_register_script_message_handler(ucm, kMessageHandler);

  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", impl->ctx.developer_tools ? TRUE : FALSE,
               "enable-write-console-messages-to-stdout", impl->ctx.developer_tools ? TRUE : FALSE,
               "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
               "allow-universal-access-from-file-urls", FALSE, "enable-back-forward-navigation-gestures", FALSE,
               "javascript-can-access-clipboard", FALSE, "enable-html5-local-storage", TRUE, nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->web_context,
                                            "user-content-manager", ucm, "settings", settings,
                                            "is-controlled-by-automation", impl->options.automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);

  // Painted until the page's first frame, so the window opens in the page's own colour.
  if (GdkRGBA background; !impl->ctx.window.background.empty() &&
                          gdk_rgba_parse(&background, impl->ctx.window.background.c_str())) {
    webkit_web_view_set_background_color(view, &background);
  }

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), impl);
  g_signal_connect(view, "create", G_CALLBACK(on_create), impl);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), impl);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), impl);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), impl);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), impl);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), impl);
  return view;
}

void make_window(App::Impl* impl) {
  const auto& w = impl->ctx.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
  gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
  GdkGeometry geometry{};
  geometry.min_width = w.min_width;
  geometry.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);

  if (const auto& icon = impl->ctx.icon; icon.rgba && icon.width > 0 && icon.height > 0) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }

  // GTK paints the window itself before the web view's first frame: the same colour there.
  if (GdkRGBA background; !w.background.empty() && gdk_rgba_parse(&background, w.background.c_str())) {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + w.background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  impl->view = make_view(impl);
  gtk_widget_set_size_request(GTK_WIDGET(impl->view), w.min_width, w.min_height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), impl);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), impl);
  impl->window = window;

  webkit_web_view_load_uri(impl->view, (std::string(kOrigin) + "/" + w.page).c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

void ensure_window(App::Impl* impl);

// The driver may ask for the view before the loop's first idle turn made it.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  ensure_window(impl);
  return impl->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->ctx.info.product_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 16);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
}

void ensure_window(App::Impl* impl) {
  if (impl->setup_done) return;
  impl->setup_done = true;
  make_window(impl);
  // Still inside this main-loop turn, so no page request has been answered yet.
  if (impl->setup) impl->setup(AppHandle(impl->core));
}

gboolean on_loop_ready(gpointer data) {
  ensure_window(static_cast<App::Impl*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

Builder::Builder() : core_(std::make_shared<AppCore>()) {
  core_->main = glib_main_thread();
  core_->bridge = std::make_shared<Bridge>(core_->main);
  core_->clipboard = gtk_clipboard(core_->main);
}

Builder& Builder::facility(Facility f) {
  facilities_.push_back(f);
  return *this;
}

Builder& Builder::setup(std::function<void(AppHandle)> hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::page_load(std::function<void(AppHandle)> hook) {
  page_load_ = std::move(hook);
  return *this;
}

Builder& Builder::dispatcher(Dispatcher d) {
  dispatcher_ = std::move(d);
  return *this;
}

Builder& Builder::options(RunOptions o) {
  options_ = o;
  return *this;
}

kelvo::Result<App> Builder::build(Context ctx) {
  if (ctx.window.label.empty()) return kelvo::err("the window has no label");
  core_->info = ctx.info;
  App app;
  app.impl_ = std::make_shared<App::Impl>();
  auto* impl = app.impl_.get();
  impl->core = core_;
  impl->ctx = std::move(ctx);
  impl->setup = std::move(setup_);
  impl->page_load = std::move(page_load_);
  impl->options = options_;

  auto& bridge = *core_->bridge;
  bridge.set_app(AppHandle(core_));
  bridge.set_dispatcher(std::move(dispatcher_));
  bridge.set_sink([impl](const std::string& script) { eval_script(impl, script); });
  core_->restart_page = [impl] { restart_web_process(impl); };
  const AppInfo info = impl->ctx.info;
  bridge.add_operation("shell:app|version", [info](const Json&, Responder r) { r.resolve(info.version); });
  bridge.add_operation("shell:app|name", [info](const Json&, Responder r) { r.resolve(info.package_name); });
  bridge.add_operation("shell:app|identifier", [info](const Json&, Responder r) { r.resolve(info.identifier); });

  for (Facility f : facilities_) {
    switch (f) {
      case Facility::LinkOpener:
        impl->ctx.init_scripts.insert(impl->ctx.init_scripts.begin(), kLinkClickScript);
        register_opener_operations(bridge);
        break;
      case Facility::Dialogs:
        register_dialog_operations(bridge, [impl] { return impl->window ? GTK_WINDOW(impl->window) : nullptr; });
        break;
      case Facility::Clipboard:
        // Native use only: the page writes the clipboard through the web view
        // and is granted no shell clipboard operation.
        break;
    }
  }
  return app;
}

void App::run() {
  auto* impl = impl_.get();
  gtk_init(nullptr, nullptr);
  g_set_prgname("kelvo");
  g_set_application_name(impl->ctx.info.product_name.c_str());
  follow_desktop_color_scheme();

  impl->web_context = make_web_context(impl);
  kelvo::release_engine_allocator_setting();
  if (impl->options.automation) {
    webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
    g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(on_automation_started), impl);
  }
  g_idle_add(on_loop_ready, impl);
  gtk_main();

  // The window is gone: end the process here, without tearing the shared
  // states down (the instance lock is released by the system).
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace shell
