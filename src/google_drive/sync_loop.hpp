#pragma once
// The background check of the Drive copy, every period for the life of the
// program: announces a changed or vanished copy and uploads a newer local
// file. It never downloads.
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

}  // namespace kelvo::google_drive
