#include "google_drive/sync_loop.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cstdio>
#include <memory>

#include "google_drive/engine.hpp"
#include "google_drive/keyring.hpp"
#include "google_drive/sync_config.hpp"
#include "shell/runtime.hpp"

namespace kelvo::google_drive {
namespace {

void line(const char* label, const std::string& text) {
  std::fprintf(stderr, "%s%s\n", label, text.c_str());
  std::fflush(stderr);
}

// The timer and what each tick needs. The application is held weakly so the
// loop ends with it (it never goes in a normal run).
struct Loop {
  explicit Loop(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  std::weak_ptr<shell::AppCore> core;
  std::function<bool()> may_write;
  std::function<void(const shell::AppHandle&, GoogleDriveState&)> check;
  std::chrono::steady_clock::duration period{};
  std::chrono::steady_clock::time_point deadline;
  LoopClock clock;
};

void tick(const std::shared_ptr<Loop>& loop);

// The schedule is fixed: a deadline already passed fires at once, so ticks
// missed during a long check are caught up one after another.
void arm(const std::shared_ptr<Loop>& loop) {
  loop->deadline += loop->period;
  if (loop->clock.wait_until) return loop->clock.wait_until(loop->deadline, [loop] { tick(loop); });
  loop->timer.expires_at(loop->deadline);
  loop->timer.async_wait([loop](const std::error_code& ec) {
    if (!ec) tick(loop);
  });
}

void tick(const std::shared_ptr<Loop>& loop) {
  auto core = loop->core.lock();
  if (!core) return;
  shell::AppHandle app(std::move(core));
  auto state = app.try_state<GoogleDriveState>();
  if (!state) return;
  // Only the copy holding the instance lock touches Drive or the record.
  if (loop->may_write && !loop->may_write()) return arm(loop);
  shell::Runtime::get().spawn_blocking([loop, app = std::move(app), state = std::move(state)] {
    try {
      loop->check(app, *state);
    } catch (...) {
      std::fputs("background gdrive check ended with an exception\n", stderr);
      std::fflush(stderr);
    }
    // The next tick is awaited only once this check has finished.
    asio::post(loop->timer.get_executor(), [loop] { arm(loop); });
  });
}

}  // namespace

void background_check(const shell::AppHandle& app, GoogleDriveState& state) {
  // Not connected: silent. Only the refresh token's presence matters here; its
  // secret is read when an access token is due, not on every tick.
  if (auto stored = refresh_token_stored(); !stored || !*stored) return;

  // The comparison and the push as one exchange, as the page's upload does.
  const auto exchange = lock_exchange(state);
  // Read once: the comparison and the push decision see the same record.
  const auto record = sync_config::read_config(app);
  auto remote = reconcile_remote(state, record);
  if (!remote) {
    line("background gdrive reconcile: ", remote.error());
    emit_if_reauth(app, remote.error());
    return;
  }
  switch (*remote) {
    case RemoteState::Vanished: emit_quietly(app, "gdrive:remote-vanished"); break;
    case RemoteState::Changed:
      emit_quietly(app, "gdrive:remote-changed", {{"hasLocalChanges", local_changed_since_upload(app)}});
      break;
    case RemoteState::Unchanged:
      if (!should_background_push(app, record)) break;
      if (auto up = push_local(app, state, false); !up) {
        line("background gdrive upload: ", up.error());
        emit_if_reauth(app, up.error());
      }
      break;
  }
}

void start_background_sync_loop(const shell::AppHandle& app, std::function<bool()> may_write) {
  start_background_sync_loop(app, std::move(may_write), LoopOptions{});
}

void start_background_sync_loop(const shell::AppHandle& app, std::function<bool()> may_write, LoopOptions options) {
  auto state = app.try_state<GoogleDriveState>();
  if (!state) return;
  auto loop = std::make_shared<Loop>(shell::Runtime::get().io());
  loop->core = app.weak();
  loop->may_write = std::move(may_write);
  loop->check = options.check ? std::move(options.check) : background_check;
  loop->period = options.period.count() > 0 ? std::chrono::steady_clock::duration(options.period)
                                            : std::chrono::steady_clock::duration(state->config.sync_period);
  // A period of nothing would spin.
  if (loop->period <= std::chrono::steady_clock::duration::zero()) loop->period = std::chrono::seconds(300);
  // The tick due at once is discarded: the first check comes one period on.
  loop->clock = std::move(options.clock);
  loop->deadline = loop->clock.now ? loop->clock.now() : std::chrono::steady_clock::now();
  asio::post(loop->timer.get_executor(), [loop] { arm(loop); });
}

}  // namespace kelvo::google_drive
