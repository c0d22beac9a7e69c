#pragma once
// The background check of the Drive copy, every period for the life of the
// program: announces a changed or vanished copy and uploads a newer local
// file. It never downloads.
#include <chrono>
#include <functional>

#include "google_drive/state.hpp"
#include "shell/bridge.hpp"

namespace kelvo::google_drive {

// One tick's check (connection test first; silent when not connected).
void background_check(const shell::AppHandle& app, GoogleDriveState& state);

// Starts the loop on the runtime and returns at once. The first tick is
// discarded; late ticks are caught up one after another. A tick while
// `may_write` answers false (this copy does not hold the instance lock) does
// nothing. The loop ends when GoogleDriveState is not registered.
void start_background_sync_loop(const shell::AppHandle& app, std::function<bool()> may_write);

// The schedule's clock and timer: `wait_until` calls `fire` once `now` has
// reached `at`. Empty: the steady clock and the runtime's timer.
struct LoopClock {
  using time_point = std::chrono::steady_clock::time_point;
  std::function<time_point()> now;
  std::function<void(time_point at, std::function<void()> fire)> wait_until;
};

// What a test may change: the check a tick runs (background_check when
// empty), a period finer than whole seconds (config.sync_period when zero)
// and the clock. The loop also ends once the application is gone.
struct LoopOptions {
  std::function<void(const shell::AppHandle&, GoogleDriveState&)> check;
  std::chrono::milliseconds period{0};
  LoopClock clock;
};
void start_background_sync_loop(const shell::AppHandle& app, std::function<bool()> may_write, LoopOptions options);

}  // namespace kelvo::google_drive
