#include "google_drive/local_state.hpp"

#include "google_drive/state.hpp"
#include "google_drive/sync_config.hpp"

namespace kelvo::google_drive {

Result<void> delete_sync_record(const shell::AppHandle& app) { return sync_config::delete_config(app); }

void clear_local_state(const shell::AppHandle& app) {
  (void)delete_refresh_token();
  (void)sync_config::delete_config(app);
  if (auto state = app.try_state<GoogleDriveState>()) {
    std::lock_guard lock(state->token_mu);
    state->token.reset();  // CachedToken wipes its text
  }
  app.emit("gdrive:disconnected");
}

}  // namespace kelvo::google_drive
