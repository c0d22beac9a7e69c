// The running application on GTK 3 + WebKitGTK 4.1: the window and its web
// view, the automation session, the builder and the event loop.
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
#include "shell/gtk/color_scheme.hpp"
#include "shell/gtk/impl.hpp"
#include "shell/paths.hpp"
#include "shell/permissions.hpp"
#include "shell/scheme.hpp"

namespace kelvo::shell {
namespace gtk {

void eval_script(App::Impl* impl, std::string_view script) {
  if (!impl->view) return;
  webkit_web_view_evaluate_javascript(impl->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

WebKitWebContext* make_web_context(App::Impl* impl) {
  WebKitWebsiteDataManager* data = nullptr;
  auto dir = app_data_dir(impl->ctx.info.identifier);
  if (dir && create_private_dir(*dir / "webview")) {
    auto base = (*dir / "webview").string();
    auto cache = (*dir / "webview" / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    std::fprintf(stderr, "webview: no data directory; page storage will not persist\n");
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The document viewer model turns WebKit's memory cache off, and then every
  // new <img> of the logo or a flag fetches its bytes from the scheme again
  // and decodes them afresh: a screen would draw its texts a few frames before
  // its images. This model keeps the page's own assets in memory; the page
  // loads nothing over the network, so its disk cache stays unused, and the
  // view turns the back-forward cache off itself.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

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
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
               "javascript-can-access-clipboard", FALSE, "enable-html5-local-storage", TRUE,
               // A page left at lock must not live on in memory.
               "enable-page-cache", FALSE, nullptr);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->web_context, "user-content-manager", ucm, "settings",
                   settings, "is-controlled-by-automation", impl->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);

  // Painted until the page's first frame, so the window opens in the page's own colour.
  if (GdkRGBA background;
      !impl->ctx.window.background.empty() && gdk_rgba_parse(&background, impl->ctx.window.background.c_str())) {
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

  // The views lie over a box that holds the window's least size.
  GtkWidget* base = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(base, w.min_width, w.min_height);
  impl->views = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(impl->views), base);
  gtk_container_add(GTK_CONTAINER(window), impl->views);
  impl->view = make_view(impl);
  gtk_overlay_add_overlay(GTK_OVERLAY(impl->views), GTK_WIDGET(impl->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), impl);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), impl);
  impl->window = window;

  webkit_web_view_load_uri(impl->view, (std::string(kOrigin) + "/" + w.page).c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(impl->view));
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

}  // namespace gtk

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
  bridge.set_sink([impl](std::string_view script) { gtk::eval_script(impl, script); });
  core_->restart_page = [impl] { gtk::restart_web_process(impl); };
  core_->prepare_page = [impl] {
    impl->prepare_wanted = true;
    gtk::schedule_prepared_page(impl);
  };
  const AppInfo info = impl->ctx.info;
  bridge.add_operation("shell:app|version", [info](const Json&, Responder r) { r.resolve(info.version); });
  bridge.add_operation("shell:app|name", [info](const Json&, Responder r) { r.resolve(info.package_name); });
  bridge.add_operation("shell:app|identifier", [info](const Json&, Responder r) { r.resolve(info.identifier); });

  for (Facility f : facilities_) {
    switch (f) {
      case Facility::LinkOpener:
        impl->ctx.init_scripts.insert(impl->ctx.init_scripts.begin(), gtk::kLinkClickScript);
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

  impl->web_context = gtk::make_web_context(impl);
  kelvo::release_engine_allocator_setting();
  if (impl->options.automation) {
    webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
    g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(gtk::on_automation_started), impl);
  }
  g_idle_add(gtk::on_loop_ready, impl);
  gtk_main();

  // The window is gone: end the process here, without tearing the shared
  // states down (the instance lock is released by the system).
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace kelvo::shell
