#pragma once
// Forgetting the Drive link on this device when the vault it belonged to goes.
#include "common/result.hpp"
#include "google_drive/keyring.hpp"
#include "shell/bridge.hpp"

namespace kelvo::google_drive {

// Removes sync_config.json (sync_config::delete_config); a missing file
// counts as removed. "app_data_dir: ", "create dir: ", "remove: " + cause.
Result<void> delete_sync_record(const shell::AppHandle& app);

// Deletes the refresh token from the keyring, the sync record and the cached
// access token, then emits "gdrive:disconnected". Never fails.
void clear_local_state(const shell::AppHandle& app);

}  // namespace kelvo::google_drive
