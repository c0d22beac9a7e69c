// The floor for bench/startup: the cheapest program of the same kind as the
// real one. A GTK 3 window, 1200x800, holding one WebKitWebView that loads a
// one-line page from its own scheme. The web context is set up the way the real
// program sets up its own (persistent data under XDG_DATA_HOME, document-viewer
// cache model, a secure custom scheme); everything else keeps WebKit's defaults.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Dark text on the default white background, so the first paint is visible
// as "the window is no longer one colour".
constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>empty</title></head>"
    "<body><p>empty page</p></body></html>";

// With BENCH_TRACE set (bench/startup --check), milestones go to stdout as
// monotonic microseconds, so the pixel-based "ready" can be checked against the
// page's own view of its first frame.
bool tracing = false;

void mark(const char* what) {
  if (!tracing) return;
  std::printf("trace %s %lld\n", what, static_cast<long long>(g_get_monotonic_time()));
  std::fflush(stdout);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) mark("load-committed");
  if (event == WEBKIT_LOAD_FINISHED) mark("load-finished");
}

void on_frame(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { mark("page-frame"); }

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof kPage - 1);
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

WebKitWebContext* make_context() {
  const char* data = g_get_user_data_dir();
  std::string base = std::string(data) + "/bench-empty-page/webview";
  std::string cache = base + "/cache";
  g_mkdir_with_parents(base.c_str(), 0700);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, "bench", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "bench");
  return ctx;
}

gboolean start(gpointer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bench empty page");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);

  WebKitWebContext* ctx = make_context();
  WebKitSettings* settings = webkit_settings_new();
  // Only when tracing: a script that reports the page's first frame. Without
  // it the view has a bare content manager, the cheapest possible.
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (tracing) {
    g_signal_connect(ucm, "script-message-received::frame", G_CALLBACK(on_frame), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "frame");
    WebKitUserScript* us = webkit_user_script_new(
        "requestAnimationFrame(() => requestAnimationFrame(() => webkit.messageHandlers.frame.postMessage(1)));",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(view, "bench://page/index.html");
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  mark("window-shown");
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  tracing = std::getenv("BENCH_TRACE") != nullptr;
  mark("main");
  gtk_init(&argc, &argv);
  g_set_prgname("bench-empty-page");
  // Same order as the real program: the window is made once the loop runs.
  g_idle_add(start, nullptr);
  gtk_main();
  return 0;
}
