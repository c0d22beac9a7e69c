#include "google_drive/sync_commands.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include "google_drive/credentials.hpp"
#include "google_drive/drive_files.hpp"
#include "google_drive/engine.hpp"
#include "google_drive/first_connect.hpp"
#include "google_drive/keyring.hpp"
#include "google_drive/sync_config.hpp"
#include "vault/envelope.hpp"
#include "vault/files.hpp"
#include "vault/transfer.hpp"

namespace kelvo::google_drive {
namespace {

using Json = nlohmann::json;

// A failed emission never changes a command's outcome.
void emit(const shell::AppHandle& app, const std::string& event, Json payload = nullptr) {
  try {
    app.emit(event, std::move(payload));
  } catch (...) {
  }
}

void emit_remote_changed(const shell::AppHandle& app, bool has_local_changes) {
  emit(app, "gdrive:remote-changed", Json{{"hasLocalChanges", has_local_changes}});
}

Json outcome(const char* kind) { return Json{{"kind", kind}}; }

// Connected means the refresh token loads; the copy is wiped at once.
bool connected() { return load_refresh_token().ok(); }

// The opposite default of local_changed_since_upload: a local file whose
// time cannot be compared with the last upload counts as newer.
bool local_newer_or_unknown(const shell::AppHandle& app) {
  auto record = sync_config::read_config(app);
  if (!record || !record->last_uploaded_mtime_ms) return true;
  auto path = vault::vault_path(app);
  if (!path) return true;
  auto mtime = file_mtime_ms(*path);
  if (!mtime) return true;
  return *mtime > *record->last_uploaded_mtime_ms;
}

// The Drive file a download takes: the recorded one, else the first listed.
const DriveFile* pick(const std::vector<DriveFile>& files, const std::optional<sync_config::SyncConfig>& record) {
  if (record && record->file_id) {
    for (const auto& f : files) {
      if (f.id == *record->file_id) return &f;
    }
    return nullptr;
  }
  return files.empty() ? nullptr : &files.front();
}

// Sync pulls only over a vault with no save since the last upload and calls
// a copy the key cannot open a conflict; Reload is the user's choice to take
// Drive's copy, so it only refuses a copy the key cannot open.
enum class PullMode { Sync, Reload };

// The pull after a Drive-only change, when the page is about to keep working
// with the session key: the Drive copy is written only when that key opens it
// (and, for a sync, no save landed since the last upload), so the next save
// never seals the old contents over it, and a copy sealed under another
// password never replaces a vault this session can still open. `listed`: a
// listing the caller made in this exchange, taken instead of asking again;
// the recorded Drive time still comes from a listing answered before the
// download starts.
Result<Json> pull_for_session(const shell::AppHandle& app, GoogleDriveState& drive, vault::VaultSession& session,
                              PullMode mode = PullMode::Sync,
                              std::optional<std::vector<DriveFile>> listed = std::nullopt) {
  const auto exchange = lock_exchange(drive);
  auto key = session.current_key_copy();
  if (!key) return err(key.error());

  auto token = get_access_token(drive);
  if (!token) return err(token.error());
  const auto record = sync_config::read_config(app);
  Result<std::vector<DriveFile>> files = listed ? std::move(*listed) : list_vault_files(drive, *token);
  if (!files) return err(files.error());
  const DriveFile* chosen = pick(*files, record);
  if (!chosen) {
    // Nothing to download: the local file stays and the session reopens it.
    token->clear();
    auto payload = vault::install_session_with_key(app, session, std::move(*key));
    if (!payload) return err(payload.error());
    return Json{{"kind", "pulled"}, {"payload", std::move(*payload)}};
  }
  const DriveFile file = *chosen;
  auto bytes = download_file(drive, *token, file.id);
  token->clear();
  if (!bytes) return err(bytes.error());
  if (auto v = vault::validate_envelope_bytes(bytes->view()); !v) return err(v.error());

  {
    auto opened = vault::decrypt_envelope_bytes_with_key(bytes->view(), *key);
    if (!opened) {
      if (mode == PullMode::Reload) return err(opened.error());
      emit_remote_changed(app, local_changed_since_upload(app));
      return outcome("conflict");
    }
    wipe_json(*opened);
  }

  // Under the vault lock no save can land between this test and the write.
  const auto keep_local = [&] { return mode == PullMode::Sync && local_newer_or_unknown(app); };
  auto stored = store_pulled(app, session, file, bytes->view(), vault::system_file_ops(), keep_local);
  bytes->clear();
  if (!stored) return err(stored.error());
  if (!*stored) {
    emit_remote_changed(app, true);
    return outcome("conflict");
  }
  emit(app, "gdrive:pulled");

  auto payload = vault::install_session_with_key(app, session, std::move(*key));
  if (!payload) return err(payload.error());
  return Json{{"kind", "pulled"}, {"payload", std::move(*payload)}};
}

// Drive's modifiedTime of the linked file (the first listed one without a
// link); none when that file is not listed.
std::optional<std::string> linked_modified_time(const std::vector<DriveFile>& files,
                                                const sync_config::SyncConfig& record) {
  const DriveFile* f = pick(files, record);
  if (!f) return std::nullopt;
  return f->modified_time;
}

}  // namespace

Result<void> gdrive_upload_vault(const shell::AppHandle& app, GoogleDriveState& state) {
  return upload_if_configured(app, state);
}

Result<nlohmann::json> gdrive_manual_sync(const shell::AppHandle& app, GoogleDriveState& drive,
                                          vault::VaultSession& vault) {
  if (!connected()) return err(kNotConnected);

  // From the first look at the record to the last write of it: a push or a
  // pull running meanwhile would read as a change on Drive.
  const auto exchange = lock_exchange(drive);
  const auto record = sync_config::read_config(app);
  if (!record || !record->file_id) {
    auto action = detect_first_connect_conflict(app, drive);
    if (!action) return err(action.error());
    if (*action == PostAuthAction::Conflict) {
      emit(app, "gdrive:conflict-on-connect");
      return outcome("firstConnectConflict");
    }
  }

  std::optional<std::vector<DriveFile>> listed;
  auto remote = reconcile_remote(app, drive, listed);
  if (!remote) return err(remote.error());
  switch (*remote) {
    case RemoteState::Vanished: emit(app, "gdrive:remote-vanished"); return outcome("vanished");
    case RemoteState::Changed:
      if (local_changed_since_upload(app)) {
        emit_remote_changed(app, true);
        return outcome("conflict");
      }
      return pull_for_session(app, drive, vault, PullMode::Sync, std::move(listed));
    case RemoteState::Unchanged: break;
  }

  if (should_background_push(app)) {
    if (auto r = push_local(app, drive, false); !r) return err(r.error());
    return outcome("uploaded");
  }
  auto moved = sync_config::update_config(app, [](std::optional<sync_config::SyncConfig>& rec) -> Result<bool> {
    if (!rec) return false;
    rec->last_sync_ms = now_ms();
    return true;
  });
  if (!moved) return err(moved.error());
  return outcome("uploaded");
}

Result<bool> gdrive_download_vault(const shell::AppHandle& app, GoogleDriveState& state) {
  if (!connected()) return err(kNotConnected);
  return pull_remote(app, state);
}

Result<nlohmann::json> gdrive_reload_vault(const shell::AppHandle& app, GoogleDriveState& drive,
                                           vault::VaultSession& vault) {
  if (!connected()) return err(kNotConnected);
  auto pulled = pull_for_session(app, drive, vault, PullMode::Reload);
  if (!pulled) return err(pulled.error());
  return std::move((*pulled)["payload"]);
}

nlohmann::json gdrive_sync_status(const shell::AppHandle& app, GoogleDriveState& state) {
  // The keys in the order the page's type lists them.
  auto answer = [](bool connected, std::optional<std::int64_t> last, const std::optional<std::string>& error) {
    const std::string last_text = last ? std::to_string(*last) : "null";
    const std::string error_text = error ? Json(*error).dump(-1, ' ', false, Json::error_handler_t::replace) : "null";
    return shell::raw_json({"{\"connected\":", connected ? "true" : "false", ",\"lastSyncMs\":", last_text,
                            ",\"error\":", error_text, "}"});
  };
  if (!connected()) return answer(false, std::nullopt, std::nullopt);
  std::optional<std::int64_t> last;
  if (auto record = sync_config::read_config(app)) last = record->last_sync_ms;
  auto token = get_access_token(state);
  if (!token) return answer(false, last, token.error());
  token->clear();
  return answer(true, last, std::nullopt);
}

Result<void> gdrive_disconnect(const shell::AppHandle& app, GoogleDriveState& state) {
  // After any exchange already on its way: an upload finishing later would
  // write the record again and leave this device half linked.
  const auto exchange = lock_exchange(state);
  {
    std::lock_guard lock(state.token_mu);
    state.token.reset();  // its bytes are wiped as it goes
  }
  if (auto r = delete_refresh_token(); !r) return r;
  if (auto r = sync_config::delete_config(app); !r) return r;
  emit(app, "gdrive:disconnected");
  return {};
}

Result<void> gdrive_acknowledge_remote_change(const shell::AppHandle& app, GoogleDriveState& state) {
  if (!connected()) return err(kNotConnected);
  auto token = get_access_token(state);
  if (!token) return err(token.error());
  auto files = list_vault_files(state, *token);
  token->clear();
  if (!files) return err(files.error());
  return sync_config::update_config(app, [&](std::optional<sync_config::SyncConfig>& rec) -> Result<bool> {
    if (!rec) return err("No sync config to update.");
    rec->remote_modified_time = linked_modified_time(*files, *rec);
    return true;
  });
}

}  // namespace kelvo::google_drive
