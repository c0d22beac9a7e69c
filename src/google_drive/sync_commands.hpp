#pragma once
// The bodies of the upload, manual-sync, download, reload, status,
// disconnect and acknowledgement commands. Blocking: the command table runs
// them on the blocking pool.
#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "google_drive/state.hpp"
#include "shell/bridge.hpp"
#include "vault/session.hpp"

namespace kelvo::google_drive {

Result<void> gdrive_upload_vault(const shell::AppHandle& app, GoogleDriveState& state);
// {"kind":"uploaded"|"pulled"(+payload)|"conflict"|"vanished"|"firstConnectConflict"}.
Result<nlohmann::json> gdrive_manual_sync(const shell::AppHandle& app, GoogleDriveState& drive,
                                          vault::VaultSession& vault);
Result<bool> gdrive_download_vault(const shell::AppHandle& app, GoogleDriveState& state);
Result<nlohmann::json> gdrive_reload_vault(const shell::AppHandle& app, GoogleDriveState& drive,
                                           vault::VaultSession& vault);

// {"connected","lastSyncMs","error"}; never fails.
nlohmann::json gdrive_sync_status(const shell::AppHandle& app, GoogleDriveState& state);
Result<void> gdrive_disconnect(const shell::AppHandle& app, GoogleDriveState& state);
Result<void> gdrive_acknowledge_remote_change(const shell::AppHandle& app, GoogleDriveState& state);

}  // namespace kelvo::google_drive
