// The web view's page: our own scheme serving the embedded page, what the
// page may open or be granted, the message road to the bridge, the context
// menu, and the restart of the web process at lock.
#include <JavaScriptCore/JavaScript.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <string.h>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "common/allocator.hpp"
#include "common/secret.hpp"
#include "shell/clipboard.hpp"
#include "shell/dialogs.hpp"
#include "shell/exception_name.hpp"
#include "shell/gtk/impl.hpp"
#include "shell/paths.hpp"
#include "shell/permissions.hpp"
#include "shell/scheme.hpp"

// Exported by JavaScriptCore without a public header: a full collection and
// sweep, now.
extern "C" JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace kelvo::shell::gtk {

// Routes link clicks meant for a new window (or with Ctrl/Shift) to the
// desktop's browser or mail/telephone handler. Injected before the page's own
// script; every other click is left to the web view.
const char* const kLinkClickScript = R"JS((function () {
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

namespace {

// The address endings that tell the page how it was loaded: at a lock (it
// opens at the login screen), or ahead of the next lock (it also waits,
// running nothing, until kShowScript shows it; that answers once the login
// form is drawn, or false when the page is not waiting).
constexpr const char* kAfterLock = "#locked";
constexpr const char* kPrepared = "#prepared";
constexpr const char* kShowScript =
    "return typeof window.__KELVO_SHOW__ === 'function' ? await window.__KELVO_SHOW__(kept) : false;";
// What the page keeps for this program start in the view's session storage
// (never a secret), carried to the page that takes over at a lock.
constexpr const char* kKeptScript =
    "return JSON.stringify(Object.entries(sessionStorage).filter(([k]) => k.startsWith('kelvo.')));";
constexpr guint kPrepareDelayMs = 2000;

// The body of a posted call, read to its end into a wiping buffer: it holds
// the vault. Empty when it cannot be read.
kelvo::SecretBytes read_body(GInputStream* body) {
  kelvo::SecretBytes out;
  if (!body) return out;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    gsize got = 0;
    if (!g_input_stream_read_all(body, chunk, sizeof chunk, &got, nullptr, nullptr)) {
      out.clear();
      break;
    }
    if (got == 0) break;
    out.append(chunk, got);
    if (got < sizeof chunk) break;
  }
  explicit_bzero(chunk, sizeof chunk);
  return out;
}

void finish_posted(WebKitURISchemeRequest* request) {
  static const char kNothing[] = "";
  GInputStream* empty = g_memory_input_stream_new_from_data(kNothing, 0, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, 204, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

// A call the page sent as the body of a request: read and run on a thread of
// its own, so the window's thread only passes it on. The reply goes back as
// every reply does; the request itself ends empty once the call has run.
void serve_posted_call(App::Impl* impl, WebKitURISchemeRequest* request) {
  // As with messages, only the page shown is heard.
  if (!impl->view || webkit_uri_scheme_request_get_web_view(request) != impl->view) return finish_posted(request);
  const char* page = webkit_web_view_get_uri(impl->view);
  const bool own = page && is_own_origin(page);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  g_object_ref(request);
  std::thread([bridge = impl->core->bridge, main = impl->core->main, label = impl->ctx.window.label, own, request,
               body] {
    {
      kelvo::SecretBytes text = read_body(body);
      if (body) g_object_unref(body);
      try {
        bridge->receive_posted(text.view(), label, own);
      } catch (...) {
        std::fprintf(stderr, "ipc: a posted call ended with an exception (%s)\n", current_exception_name().c_str());
        std::fflush(stderr);
      }
    }
    main->post([request] {
      finish_posted(request);
      g_object_unref(request);
    });
  }).detach();
}

}  // namespace

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "POST") == 0 && request_path(uri ? uri : "", kOrigin) == kPostedCallPath) {
    return serve_posted_call(impl, request);
  }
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
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Covers dropped files too: dropping one asks to navigate to its file: address.
      if (!uri || !navigation_allowed(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // The page needs no device, location, notification or clipboard-read rights.
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_script_message(WebKitUserContentManager* from, WebKitJavascriptResult* result, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // Only the page shown is heard: a page loaded ahead, or one on its way out
  // at a lock, gets neither an answer nor a hearing.
  if (!impl->view || webkit_web_view_get_user_content_manager(impl->view) != from) return;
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
  auto* impl = static_cast<App::Impl*>(data);
  if (view != impl->view) {
    // The page loaded ahead: it is simply made again later.
    if (view == impl->prepared) {
      impl->prepared = nullptr;
      impl->prepared_loaded = false;
      gtk_widget_destroy(GTK_WIDGET(view));
      schedule_prepared_page(impl);
    }
    return;
  }
  // Ended on purpose at lock: the page simply starts again.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    std::fprintf(stderr, "webview: web process ended (%s); reloading the page\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  }
  // Calls still running answer the page that made them, not this one.
  impl->core->bridge->new_page();
  webkit_web_view_load_uri(
      view, (std::string(kStartUrl) + (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? kAfterLock : "")).c_str());
}

// Whatever starts a page load (the lock's restart, a crash, or a reload the
// page asked for itself), the page that arrives must meet a closed vault and
// must not receive the answers meant for the page before it.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // The page loaded ahead runs nothing until it is shown, and is not yet the page.
  if (view != impl->view) {
    if (view == impl->prepared) impl->prepared_loaded = event == WEBKIT_LOAD_FINISHED;
    return;
  }
  if (event != WEBKIT_LOAD_STARTED) return;
  // The load closes the vault: nothing to lock until it opens again.
  impl->prepare_wanted = false;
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

namespace {

// Held while the page loaded ahead draws its login screen: the page it takes
// over from stays on top meanwhile (no blank frame), then ends with its web
// process, at the latest after kRetireLimitMs.
struct Retiring {
  App::Impl* impl;
  WebKitWebView* old;
  int holders = 2;  // the page's answer and the time limit
};

constexpr guint kRetireLimitMs = 800;

void retire(Retiring* r) {
  if (r->old) {
    // Closing the view ends its page and with it the web process, which has no
    // other. Not ended first through the view: WebDriver would take that for
    // a crash of the window it drives and end its session.
    auto* impl = r->impl;
    gtk_widget_destroy(GTK_WIDGET(r->old));
    g_object_unref(r->old);
    r->old = nullptr;
    if (impl->view && impl->window) gtk_widget_grab_focus(GTK_WIDGET(impl->view));
    schedule_prepared_page(impl);
  }
  if (--r->holders == 0) delete r;
}

// A view beneath another is never drawn, so its web process holds the frame
// after its first until the view is: uncovered, it would show that first
// (blank) frame for a moment. Until it has drawn two frames of its own, a
// snapshot of its page is painted over what it draws.
struct Cover {
  WebKitWebView* view;
  cairo_surface_t* surface;
  gulong handler = 0;
  int holders = 2;  // the page's frames and the time limit
};

constexpr guint kCoverLimitMs = 500;
constexpr const char* kTwoFramesScript =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))); return "
    "true;";

gboolean paint_cover(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* c = static_cast<Cover*>(data);
  cairo_set_source_surface(cr, c->surface, 0, 0);
  cairo_paint(cr);
  return FALSE;
}

void uncover(Cover* c) {
  if (c->handler) {
    g_signal_handler_disconnect(c->view, c->handler);
    c->handler = 0;
    gtk_widget_queue_draw(GTK_WIDGET(c->view));
  }
  if (--c->holders > 0) return;
  cairo_surface_destroy(c->surface);
  g_object_unref(c->view);
  delete c;
}

void cover_until_drawn(WebKitWebView* view, cairo_surface_t* surface) {
  auto* c = new Cover{view, cairo_surface_reference(surface)};
  g_object_ref(view);
  c->handler = g_signal_connect_after(view, "draw", G_CALLBACK(paint_cover), c);
  gtk_widget_queue_draw(GTK_WIDGET(view));
  webkit_web_view_call_async_javascript_function(
      view, kTwoFramesScript, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* res, gpointer data) {
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), res, nullptr);
        if (v) g_object_unref(v);
        uncover(static_cast<Cover*>(data));
      },
      c);
  g_timeout_add(
      kCoverLimitMs,
      [](gpointer data) -> gboolean {
        uncover(static_cast<Cover*>(data));
        return G_SOURCE_REMOVE;
      },
      c);
}

void on_snapshot(GObject* object, GAsyncResult* res, gpointer data) {
  auto* r = static_cast<Retiring*>(data);
  auto* view = WEBKIT_WEB_VIEW(object);
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(view, res, nullptr);
  if (surface && r->old && r->impl->view == view) cover_until_drawn(view, surface);
  if (surface) cairo_surface_destroy(surface);
  g_object_unref(view);
  retire(r);
}

void on_shown(GObject* object, GAsyncResult* res, gpointer data) {
  auto* r = static_cast<Retiring*>(data);
  auto* view = WEBKIT_WEB_VIEW(object);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(view, res, &error);
  const bool shown = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  if (error) g_error_free(error);
  if (shown && r->old && r->impl->view == view) {
    // The old page stays up until the new one can be painted.
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, r);
    return;
  }
  // Not held for a lock (it was still loading): it starts as a page loaded at a lock does.
  if (!shown && r->impl->view == view) webkit_web_view_load_uri(view, (std::string(kStartUrl) + kAfterLock).c_str());
  g_object_unref(view);
  retire(r);
}

// The page loaded ahead becomes the page; the one it replaces, which held
// the open vault, goes with its web process once the new one is drawn.
bool show_prepared_page(App::Impl* impl, const char* kept) {
  WebKitWebView* next = impl->prepared;
  if (!next || !impl->prepared_loaded || !impl->views) return false;
  impl->prepared = nullptr;
  impl->prepared_loaded = false;
  auto* r = new Retiring{impl, impl->view};
  impl->view = next;
  if (impl->page_load) impl->page_load(AppHandle(impl->core));
  impl->core->bridge->new_page();
  g_object_ref(next);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "kept", g_variant_new_string(kept ? kept : "[]"));
  webkit_web_view_call_async_javascript_function(next, kShowScript, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, on_shown, r);
  g_timeout_add(
      kRetireLimitMs,
      [](gpointer data) -> gboolean {
        retire(static_cast<Retiring*>(data));
        return G_SOURCE_REMOVE;
      },
      r);
  return true;
}

gboolean on_prepare(gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  impl->prepare_timer = 0;
  if (!impl->prepare_wanted || impl->prepared || !impl->views || !impl->window ||
      impl->closing != App::Impl::Closing::No) {
    return G_SOURCE_REMOVE;
  }
  impl->prepared = make_view(impl);
  // Beneath the page shown: drawn, so it is ready at once, but never seen or reached.
  gtk_overlay_add_overlay(GTK_OVERLAY(impl->views), GTK_WIDGET(impl->prepared));
  gtk_overlay_reorder_overlay(GTK_OVERLAY(impl->views), GTK_WIDGET(impl->prepared), 0);
  gtk_widget_show(GTK_WIDGET(impl->prepared));
  webkit_web_view_load_uri(impl->prepared, (std::string(kStartUrl) + kPrepared).c_str());
  return G_SOURCE_REMOVE;
}

}  // namespace

// A while after the vault opened, so the page's own steps are not slowed;
// only while it is open.
void schedule_prepared_page(App::Impl* impl) {
  if (!impl->prepare_wanted || !impl->options.restart_page_at_lock || impl->prepared || impl->prepare_timer) return;
  impl->prepare_timer = g_timeout_add(kPrepareDelayMs, on_prepare, impl);
}

// A script after those already sent: once it has run, so have they, with the
// page's own steps after them (a lock's reply, then its login screen). It
// answers what the page keeps for this program start.
void restart_web_process(App::Impl* impl) {
  // Locked: the page that takes over needs no page ahead of its own.
  impl->prepare_wanted = false;
  collect_message_strings(impl);
  if (!impl->options.restart_page_at_lock) return;
  if (!impl->view || impl->closing != App::Impl::Closing::No) return;
  g_object_ref(impl->view);
  webkit_web_view_call_async_javascript_function(
      impl->view, kKeptScript, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* res, gpointer data) {
        auto* view = WEBKIT_WEB_VIEW(object);
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(view, res, nullptr);
        gchar* kept = v && jsc_value_is_string(v) ? jsc_value_to_string(v) : nullptr;
        if (v) g_object_unref(v);
        auto* impl = static_cast<App::Impl*>(data);
        // A window closing meanwhile lets its page finish its saves instead.
        if (impl->view == view && impl->closing == App::Impl::Closing::No && !show_prepared_page(impl, kept)) {
          webkit_web_view_terminate_web_process(view);
        }
        g_free(kept);
        collect_message_strings(impl);
        g_object_unref(view);
      },
      impl);
}

}  // namespace kelvo::shell::gtk
