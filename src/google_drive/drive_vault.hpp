#pragma once
// The commands acting on the Drive vault when it differs from this device's:
// previews, take, the first-connection merge commit, replace and recreate.
// Blocking: the command table runs them on the blocking pool.
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.hpp"
#include "google_drive/state.hpp"
#include "shell/bridge.hpp"
#include "vault/session.hpp"

namespace kelvo::google_drive {

Result<nlohmann::json> gdrive_take_drive_vault(const shell::AppHandle& app, GoogleDriveState& drive,
                                               vault::VaultSession& vault, std::string_view password);
Result<nlohmann::json> gdrive_preview_drive_vault(GoogleDriveState& drive, std::string_view password);
Result<nlohmann::json> gdrive_preview_remote_vault(const shell::AppHandle& app, GoogleDriveState& drive,
                                                   vault::VaultSession& vault);
Result<nlohmann::json> gdrive_commit_merge_first_connect(const shell::AppHandle& app, GoogleDriveState& drive,
                                                         vault::VaultSession& vault, std::string_view password,
                                                         const nlohmann::json& merged);
Result<void> gdrive_replace_drive_vault(const shell::AppHandle& app, GoogleDriveState& state);
Result<void> gdrive_recreate_remote_vault(const shell::AppHandle& app, GoogleDriveState& state);

}  // namespace kelvo::google_drive
