#pragma once
// Moves the sealed vault file between this device and its one Drive file and
// keeps the sync record describing the last exchange. Blocking.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "google_drive/drive_files.hpp"
#include "google_drive/state.hpp"
#include "google_drive/sync_config.hpp"
#include "shell/bridge.hpp"
#include "vault/files.hpp"
#include "vault/session.hpp"

namespace kelvo::google_drive {

// No file larger than the largest accepted download is ever uploaded.
inline constexpr std::size_t kMaxUploadBytes = kMaxDownloadBytes;
inline constexpr char kVaultTooLarge[] = "error.gdrive.vaultTooLarge";

enum class RemoteState { Unchanged, Changed, Vanished };

// Held from the comparison with Drive through the upload or download to the
// record write, so the record always describes the bytes Drive last took from
// this device. Waits for an exchange already running; never taken while the
// vault session lock is held.
std::unique_lock<std::recursive_mutex> lock_exchange(GoogleDriveState& state);

// Unchanged without a record or without a recorded modification time (no
// request). With a recorded fileId, that file is compared and its absence
// means Vanished; without one, the first listed file.
Result<RemoteState> reconcile_remote(const shell::AppHandle& app, GoogleDriveState& state);
// The same, keeping in `listed` the listing it compared, when it made one.
Result<RemoteState> reconcile_remote(const shell::AppHandle& app, GoogleDriveState& state,
                                     std::optional<std::vector<DriveFile>>& listed);
// The same against a record the caller has just read.
Result<RemoteState> reconcile_remote(GoogleDriveState& state, const std::optional<sync_config::SyncConfig>& record);
Result<void> push_local(const shell::AppHandle& app, GoogleDriveState& state, bool overwrite);
Result<void> upload_if_configured(const shell::AppHandle& app, GoogleDriveState& state);
// The same for the step after a sign-in: `cancel`, once set, stops it before
// its next request and nothing further is emitted; an upload that already
// reached Drive is still recorded, so it never reads as a remote change.
Result<void> upload_if_configured(const shell::AppHandle& app, GoogleDriveState& state,
                                  const std::atomic<bool>* cancel);
// True when a Drive vault was downloaded and written over the local one.
// `ops` makes both files' system calls (tests fail or stop them).
Result<bool> pull_remote(const shell::AppHandle& app, GoogleDriveState& state,
                         vault::FileOps& ops = vault::system_file_ops());
// A pull's last step, under the vault lock: `bytes` (already checked) over
// the local vault, then the record of an exchange with `file` naming the
// vault's new modification time, put in place only once the vault is. The
// record's temporary file is flushed while the vault's is. `keep_local`, when
// given, is asked under the lock first: true leaves both files as they are
// and answers false. A failure before the vault is in place leaves both
// files as they were; the texts are the vault's and the record's writers'.
Result<bool> store_pulled(const shell::AppHandle& app, vault::VaultSession& session, const DriveFile& file,
                          std::string_view bytes, vault::FileOps& ops = vault::system_file_ops(),
                          const std::function<bool()>& keep_local = {});

// "metadata: ", "mtime: ", "mtime epoch: " + cause.
Result<std::int64_t> file_mtime_ms(const std::filesystem::path& path);
bool local_changed_since_upload(const shell::AppHandle& app);
bool should_background_push(const shell::AppHandle& app);
bool should_background_push(const shell::AppHandle& app, const std::optional<sync_config::SyncConfig>& record);
std::int64_t now_ms();
// Emits `event`; a failed emission never changes the caller's outcome.
void emit_quietly(const shell::AppHandle& app, const std::string& event, shell::Json payload = nullptr);
// gdrive:auth-revoked for the texts that mean the user must sign in again.
void emit_if_reauth(const shell::AppHandle& app, std::string_view text);
bool is_reauth_text(std::string_view text);

}  // namespace kelvo::google_drive
