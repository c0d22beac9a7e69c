#include "lib/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/allocator.hpp"
#include "google_drive/sync_loop.hpp"
#include "lib/commands.hpp"
#include "lib/context.hpp"
#include "lib/display.hpp"
#include "lib/states.hpp"
#include "shell/app.hpp"
#include "vault/commands.hpp"
#include "vault/files.hpp"

namespace kelvo::lib {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

void setup_hook(shell::AppHandle app) {
  auto lock_state = app.state<instance_lock::InstanceLockState>();
  // The outcome reaches the page through instance_lock_acquired. Only the copy
  // holding the lock may repair the vault's files at start: a second copy must
  // never undo a replacement the first one has under way.
  const bool holds_lock = instance_lock::install(app, *lock_state);
  if (holds_lock) vault::clear_stale_candidate(app);
  // Every copy runs the loop; only the one holding the lock at a tick checks
  // Drive and writes, so two copies never race on the record or the file.
  google_drive::start_background_sync_loop(app, [lock_state] { return instance_lock::held(*lock_state); });
  // Each opened vault has the page for its lock loaded ahead. Held weakly:
  // the session is one of the program's own states.
  app.state<vault::VaultSession>()->on_opened([core = app.weak()] {
    if (auto c = core.lock()) shell::AppHandle(c).prepare_page();
  });
}

// A page loaded afresh shows the login screen: the vault behind it is closed
// too (a lock's own restart finds it closed already). Changes held sealed
// from a lock stay held.
void page_load_hook(shell::AppHandle app) {
  if (auto r = vault::vault_lock(*app.state<vault::VaultSession>()); !r) {
    std::fprintf(stderr, "kelvo: closing the vault for a new page failed: %s\n", r.error().c_str());
    std::fflush(stderr);
  }
}

struct ContextThread {
  std::optional<shell::Context> ctx;
};

void* build_context_thread(void* arg) {
  auto* out = static_cast<ContextThread*>(arg);
  try {
    out->ctx = build_context();
  } catch (...) {
    std::fputs("kelvo: the generated application context failed during its creation\n", stderr);
    std::fflush(stderr);
    _exit(101);
  }
  return nullptr;
}

shell::Context build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextThread result;
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, build_context_thread, &result); rc != 0) {
    shell::stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  return std::move(*result.ctx);
}

shell::RunOptions parse_options(int argc, char** argv) {
  shell::RunOptions opts;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") opts.automation = true;
  }
#ifdef KELVO_TEST_BUILD
  // WebKit may end a WebDriver session when the page's web process is ended;
  // suites that do not test the restart itself keep the page.
  if (const char* keep = std::getenv("KELVO_TEST_KEEP_PAGE_AT_LOCK"); keep && *keep) opts.restart_page_at_lock = false;
  if (const char* menu = std::getenv("KELVO_TEST_REPORT_CONTEXT_MENU"); menu && *menu) opts.report_context_menu = true;
  if (const char* limit = std::getenv("KELVO_TEST_CLOSE_LIMIT_MS"); limit && *limit) {
    opts.close_limit_ms = static_cast<unsigned>(std::strtoul(limit, nullptr, 10));
    opts.report_close_waits = true;
  }
#endif
  return opts;
}

}  // namespace

void run(int argc, char** argv) {
  // First, before anything here can write a file.
  vault::let_file_size_limit_fail_writes();
  tune_allocator();
  apply_display_workaround();

  const shell::RunOptions opts = parse_options(argc, argv);
#ifndef KELVO_ALLOW_AUTOMATION
  if (opts.automation) {
    std::fputs("kelvo: automation is not available in this build\n", stderr);
    std::exit(2);
  }
#endif
  if (!opts.automation) {
    // Either variable would open an inspector on the page that holds the vault.
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }

  shell::Builder builder;
  builder.manage<GlobeHash>()
      .manage<FaviconCacheLock>()
      .manage<ClearState>()
      .manage<AutoLockState>()
      .manage<vault::VaultSession>()
      .manage<google_drive::GoogleDriveState>()
      .manage<instance_lock::InstanceLockState>();
  builder.facility(shell::Facility::LinkOpener).facility(shell::Facility::Clipboard).facility(shell::Facility::Dialogs);
  builder.setup(setup_hook).page_load(page_load_hook).dispatcher(dispatch).options(opts);

  shell::Context ctx = build_context_on_big_stack();
  if (std::string script = compositing_script(); !script.empty()) ctx.init_scripts.push_back(std::move(script));
  auto app = builder.build(std::move(ctx));
  if (!app) shell::stop("running the application failed: " + app.error());
  app->run();
}

}  // namespace kelvo::lib
