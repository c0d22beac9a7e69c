#include "google_drive/local_state.hpp"

#include "google_drive/engine.hpp"
#include "google_drive/state.hpp"
#include "google_drive/sync_config.hpp"

namespace kelvo::google_drive {

Result<void> delete_sync_record(const shell::AppHandle& app) { return sync_config::delete_config(app); }

void clear_local_state(const shell::AppHandle& app) {
  auto state = app.try_state<GoogleDriveState>();
  // As in a disconnect: an exchange on its way finishes first, so it cannot
  // write the record back afterwards.
  std::unique_lock<std::recursive_mutex> exchange;
  if (state) exchange = lock_exchange(*state);
  (void)delete_refresh_token();
  (void)sync_config::delete_config(app);
  if (state) {
    std::lock_guard lock(state->token_mu);
    state->token.reset();  // CachedToken wipes its text
  }
  app.emit("gdrive:disconnected");
}

}  // namespace kelvo::google_drive
