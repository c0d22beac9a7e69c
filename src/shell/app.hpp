#pragma once
// Our web-view shell on GTK 3 + WebKitGTK: builder, application context and
// the running application.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"

namespace kelvo::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  std::string page = "index.html";
  // What the web view paints before the page's first frame ("#rrggbb"; empty: WebKit's white).
  std::string background;
};

struct WindowIcon {
  const std::uint8_t* rgba = nullptr;  // 8 bits per channel, rows top to bottom
  int width = 0;
  int height = 0;
};

// Everything the shell needs before the first window exists; read-only after start.
struct Context {
  AppInfo info;
  WindowConfig window;
  WindowIcon icon;
  AssetTable assets;
  std::string content_security_policy;
  bool developer_tools = false;
  // Scripts injected into every page before its own script, in order.
  std::vector<std::string> init_scripts;
};

enum class Facility { LinkOpener, Clipboard, Dialogs };

struct RunOptions {
  bool automation = false;  // driven by WebDriver (test builds only)
  // A lock ends the page's web process and loads the page afresh, so the
  // page's heap goes with it. Test builds may keep the page for suites whose
  // WebDriver session would not survive the restart.
  bool restart_page_at_lock = true;
  // Test builds: a right-click shows no menu but hands the page what the menu
  // would have held (window.__KELVO_CONTEXT_MENU__), for the tests to read.
  bool report_context_menu = false;
  // How long a close waits for the page's pending saves, and for a page that
  // stopped answering while asked whether it may close. Test builds may
  // shorten it and have the shell say when a question outlasted it.
  unsigned close_limit_ms = 4000;
  bool report_close_waits = false;
};

class App {
 public:
  // Runs the event loop; the process exits from within it when the window closes.
  [[noreturn]] void run();

  struct Impl;

 private:
  friend class Builder;
  std::shared_ptr<Impl> impl_;
};

class Builder {
 public:
  Builder();

  // Registers one shared state in its default (empty) form.
  template <class T>
  Builder& manage() {
    core_->states.manage(std::make_shared<T>());
    return *this;
  }

  Builder& facility(Facility f);
  Builder& setup(std::function<void(AppHandle)> hook);
  // Main thread, as each page load starts (a reload, a restart after a lock
  // or a crash): what a fresh page must not find still open is closed here.
  Builder& page_load(std::function<void(AppHandle)> hook);
  Builder& dispatcher(Dispatcher d);
  Builder& options(RunOptions o);

  kelvo::Result<App> build(Context ctx);

 private:
  std::shared_ptr<AppCore> core_;
  std::vector<Facility> facilities_;
  std::function<void(AppHandle)> setup_;
  std::function<void(AppHandle)> page_load_;
  Dispatcher dispatcher_;
  RunOptions options_;
};

}  // namespace kelvo::shell
