/*
 * Keeps the vault file on disk and its Drive copy in step, and refuses to send when Drive moved on
 * since the last exchange. An upload first compares the Drive time in the sync record with the one
 * Drive lists, then sends the file; a pull downloads, validates and stores in the other direction.
 * Both end by writing a new record, which later comparisons read. The exchange lock spans each of
 * these runs, and a pull takes the vault session lock inside it, so code needing both must keep
 * that order.
 */
#include "google_drive/engine.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "common/user_files.hpp"
#include "google_drive/credentials.hpp"
#include "google_drive/drive_files.hpp"
#include "google_drive/keyring.hpp"
#include "google_drive/sync_config.hpp"
#include "vault/envelope.hpp"
#include "vault/files.hpp"
#include "vault/session.hpp"

namespace kelvo::google_drive {
namespace {

// Drops what is below a millisecond: 5 s and 1,999,999 ns give 5001. Two saves within one
// millisecond therefore compare as equal. Callers rule out negative seconds first.
std::int64_t to_ms(std::int64_t sec, long nsec) { return sec * 1000 + nsec / 1'000'000; }

// Any failing stat counts as no vault, not just a missing file; both upload paths then end in
// success with nothing sent.
bool metadata_readable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A view only: the string must outlive the upload that reads it.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The record every exchange leaves: nothing of the previous one carries over.
sync_config::SyncConfig exchanged(const DriveFile& file, std::optional<std::int64_t> mtime) {
  sync_config::SyncConfig record;
  record.provider = "google_drive";
  record.file_id = file.id;
  record.remote_modified_time = file.modified_time;
  record.last_sync_ms = now_ms();
  // Without a time here, should_background_push answers true and local_changed_since_upload false.
  record.last_uploaded_mtime_ms = mtime;
  return record;
}

// The linked file, wherever Drive lists it; none when it is not listed.
const DriveFile* linked_file(const std::vector<DriveFile>& files, const std::string& id) {
  for (const auto& f : files) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// Compares the recorded Drive time with the listed one. `listed` is filled only on the linked
// path, so a caller wanting the list must cope with finding none.
Result<RemoteState> reconcile_with(GoogleDriveState& state, const std::optional<sync_config::SyncConfig>& record,
                                   const std::atomic<bool>* cancel,
                                   std::optional<std::vector<DriveFile>>* listed = nullptr) {
  // With no earlier time to compare, this answers without a token or a network call, which lets a
  // first, unlinked push go ahead.
  if (!record || !record->remote_modified_time) return RemoteState::Unchanged;

  auto token = get_access_token(state, cancel);
  if (!token) return err(token.error());

  std::optional<std::string> remote;
  if (record->file_id) {
    // The linked file, wherever Drive lists it; other copies under the same
    // name are not ours to compare.
    auto files = list_vault_files(state, *token, cancel);
    if (!files) return err(files.error());
    // A listed file that carries no time leaves `remote` empty as well, so it ends as Vanished
    // just like an unlisted one. The time is copied out before the list is moved away below, since
    // `f` points into that list.
    if (const DriveFile* f = linked_file(*files, *record->file_id)) remote = f->modified_time;
    if (listed) *listed = std::move(*files);
  } else {
    auto fetched = fetch_remote_modified_time(state, *token);
    if (!fetched) return err(fetched.error());
    remote = std::move(*fetched);
  }
  if (!remote) return RemoteState::Vanished;
  // The texts are compared for equality, not order: an earlier time on Drive counts as Changed
  // too.
  return *remote == *record->remote_modified_time ? RemoteState::Unchanged : RemoteState::Changed;
}

Result<RemoteState> reconcile(const shell::AppHandle& app, GoogleDriveState& state, const std::atomic<bool>* cancel) {
  return reconcile_with(state, sync_config::read_config(app), cancel);
}

// Sends the vault without looking for a newer copy on Drive; upload_if_configured makes that
// comparison first, push_local does not. `overwrite` matters only when no file is linked. Success
// can also mean that nothing was sent: no readable vault, a cancellation before the upload, or an
// unlinked Drive vault left alone.
Result<void> push(const shell::AppHandle& app, GoogleDriveState& state, bool overwrite,
                  const std::atomic<bool>* cancel) {
  // The time is read before the bytes and both under the lock: a save landing
  // in between leaves the record older than Drive's copy, so it goes again.
  const auto exchange = lock_exchange(state);
  auto path = vault::vault_path(app);
  if (!path) return err(path.error());
  if (!metadata_readable(*path)) return {};

  auto mtime = file_mtime_ms(*path);
  if (!mtime) return err(mtime.error());

  // No device could download a larger file, so it is never sent.
  user_files::Fault fault = user_files::Fault::None;
  auto bytes = user_files::read_user_file(*path, kMaxUploadBytes, &fault);
  if (!bytes) {
    if (fault == user_files::Fault::TooLarge) return err(kVaultTooLarge);
    return err("read vault: " + bytes.error());
  }

  if (cancelled(cancel)) return {};
  auto token = get_access_token(state, cancel);
  // Tested before the token's error, so a token request cut short by the flag ends quietly. Once
  // an upload has begun, a cancellation comes back as that call's error instead.
  if (cancelled(cancel)) return {};
  if (!token) return err(token.error());

  const auto record = sync_config::read_config(app);
  const std::optional<std::string> file_id = record ? record->file_id : std::nullopt;

  std::optional<DriveFile> reply;
  if (file_id) {
    auto updated = update_vault_file(state, *token, *file_id, as_bytes(*bytes), cancel);
    if (!updated) return err(updated.error());
    reply = std::move(*updated);
  } else {
    auto files = list_vault_files(state, *token, cancel);
    if (cancelled(cancel)) return {};
    if (!files) return err(files.error());
    if (!files->empty()) {
      // An unlinked Drive vault is only replaced when the caller says so.
      if (!overwrite) return {};
      auto updated = update_vault_file(state, *token, files->front().id, as_bytes(*bytes), cancel);
      if (!updated) return err(updated.error());
      reply = std::move(*updated);
    } else {
      auto created = create_vault_file(state, *token, as_bytes(*bytes), cancel);
      if (!created) return err(created.error());
      reply = std::move(*created);
    }
  }

  // Drive's reply supplies the time the next comparison must match. The file time is the one read
  // before the bytes: if that was 1000 and a save at 1200 landed during the upload, 1200 > 1000
  // marks the vault for another push.
  if (auto w = sync_config::write_config(app, exchanged(*reply, *mtime)); !w) return err(w.error());
  // A late cancellation silences only the event; the record is written regardless, because Drive
  // already holds the new bytes.
  if (!cancelled(cancel)) emit_quietly(app, "gdrive:uploaded");
  return {};
}

}  // namespace

// Tries first so that the hook runs only when another thread holds the lock, and before this one
// blocks. The mutex is recursive: a thread already holding it passes straight through.
std::unique_lock<std::recursive_mutex> lock_exchange(GoogleDriveState& state) {
  std::unique_lock lock(state.exchange_mu, std::try_to_lock);
  if (lock) return lock;
  if (state.on_exchange_wait) state.on_exchange_wait();
  lock.lock();
  return lock;
}

void emit_quietly(const shell::AppHandle& app, const std::string& event, shell::Json payload) {
  try {
    app.emit(event, std::move(payload));
  } catch (...) {
    // A failed emission never changes the outcome.
  }
}

Result<RemoteState> reconcile_remote(const shell::AppHandle& app, GoogleDriveState& state) {
  return reconcile(app, state, nullptr);
}

// `listed` is emptied first and stays so when no time is recorded, no file is linked or the
// listing fails.
Result<RemoteState> reconcile_remote(const shell::AppHandle& app, GoogleDriveState& state,
                                     std::optional<std::vector<DriveFile>>& listed) {
  listed.reset();
  return reconcile_with(state, sync_config::read_config(app), nullptr, &listed);
}

// Judges by the caller's own record, so its other decisions can rest on the same snapshot.
Result<RemoteState> reconcile_remote(GoogleDriveState& state, const std::optional<sync_config::SyncConfig>& record) {
  return reconcile_with(state, record, nullptr);
}

Result<void> push_local(const shell::AppHandle& app, GoogleDriveState& state, bool overwrite) {
  return push(app, state, overwrite, nullptr);
}

Result<void> upload_if_configured(const shell::AppHandle& app, GoogleDriveState& state) {
  return upload_if_configured(app, state, nullptr);
}

Result<void> upload_if_configured(const shell::AppHandle& app, GoogleDriveState& state,
                                  const std::atomic<bool>* cancel) {
  {
    auto refresh = load_refresh_token();
    // Not being connected is no error here: there is simply nothing to upload.
    if (!refresh) return {};
  }  // only its presence mattered; wiped here

  auto path = vault::vault_path(app);
  if (!path) return err(path.error());
  if (!metadata_readable(*path)) return {};

  if (cancelled(cancel)) return {};
  // The comparison and the push as one exchange: another push landing in
  // between would read as a change on Drive.
  const auto exchange = lock_exchange(state);
  // Asked again because the wait for the lock may have been long.
  if (cancelled(cancel)) return {};
  auto remote = reconcile(app, state, cancel);
  if (cancelled(cancel)) return {};
  if (!remote) return err(remote.error());
  switch (*remote) {
    // A missing linked file is reported, not created anew: the event informs the page and the
    // error the caller, and nothing is sent.
    case RemoteState::Vanished: emit_quietly(app, "gdrive:remote-vanished"); return err("error.gdrive.remoteVanished");
    case RemoteState::Changed:
      emit_quietly(app, "gdrive:remote-changed", {{"hasLocalChanges", local_changed_since_upload(app)}});
      return err("error.gdrive.remoteChanged");
    case RemoteState::Unchanged: break;
  }
  // Takes the exchange lock a second time on this thread. With `overwrite` false, an unlinked
  // vault found on Drive stays untouched.
  return push(app, state, false, cancel);
}

// Writes downloaded bytes and their record as a pair; false means `keep_local` chose the local
// vault and nothing was written. Both are prepared before either is committed, so a failed
// preparation returns before the vault is replaced.
Result<bool> store_pulled(const shell::AppHandle& app, vault::VaultSession& session, const DriveFile& file,
                          std::string_view bytes, vault::FileOps& ops, const std::function<bool()>& keep_local) {
  auto path = vault::vault_path(app);
  if (!path) return err(path.error());
  std::optional<Result<sync_config::PreparedRecord>> record;
  {
    auto guard = session.lock();
    if (!guard) return err(guard.error());
    // Asked under the session lock, so no other holder of that lock can change the vault between
    // the answer and the write.
    if (keep_local && keep_local()) return false;
    // The record is flushed while the vault is, but reaches its name only
    // once the vault is durably in place: a record newer than the vault would
    // let the old vault be pushed over Drive's copy after a crash.
    auto vault_file = vault::prepare_vault_file(*path, bytes, ops, [&](std::optional<timespec> written) {
      // A missing or pre-1970 file time leaves the record without one instead of failing the pull.
      std::optional<std::int64_t> mtime;
      if (written && written->tv_sec >= 0) mtime = to_ms(written->tv_sec, written->tv_nsec);
      record.emplace(sync_config::prepare_config(app, exchanged(file, mtime), ops));
    });
    if (!vault_file) return err(vault_file.error());
    // The callback never ran, so there is no record to pair with the vault; leave before the
    // commit.
    if (!record) return err("write tmp: " + std::string(std::strerror(EINVAL)));
    if (!*record) return err(record->error());
    if (auto c = vault_file->commit(); !c) return err(c.error());
  }
  // An error from here on comes after the vault was replaced.
  if (auto c = (*record)->commit(); !c) return err(c.error());
  return true;
}

// Replaces the local vault with Drive's, without itself checking for unsent local changes. False
// means there was nothing to pull.
Result<bool> pull_remote(const shell::AppHandle& app, GoogleDriveState& state, vault::FileOps& ops) {
  const auto exchange = lock_exchange(state);
  auto token = get_access_token(state);
  if (!token) return err(token.error());

  const auto record = sync_config::read_config(app);
  const std::optional<std::string> file_id = record ? record->file_id : std::nullopt;

  auto files = list_vault_files(state, *token);
  if (!files) return err(files.error());
  std::optional<DriveFile> chosen;
  if (file_id) {
    // A linked file that is not listed gives no choice at all; another listed copy is not taken in
    // its place.
    if (const DriveFile* f = linked_file(*files, *file_id)) chosen = *f;
  } else if (!files->empty()) {
    chosen = files->front();
  }
  if (!chosen) return false;

  auto bytes = download_file(state, *token, chosen->id);
  if (!bytes) return err(bytes.error());
  // Checked before any lock or write, so a malformed download cannot displace the local vault.
  if (auto v = vault::validate_envelope_bytes(bytes->view()); !v) return err(v.error());

  // The vault lock is taken only now: never across a network wait.
  auto session = app.state<vault::VaultSession>();
  if (auto stored = store_pulled(app, *session, *chosen, bytes->view(), ops); !stored) return err(stored.error());
  emit_quietly(app, "gdrive:pulled");
  return true;
}

// Fails on a time before 1970, so callers get zero or more.
Result<std::int64_t> file_mtime_ms(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(std::string("metadata: ") + std::strerror(errno));
  if (st.st_mtim.tv_sec < 0) return err("mtime epoch: modification time is before the Unix epoch");
  return to_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

namespace {

// The recorded upload time and the vault file's, when both are known.
std::optional<std::pair<std::int64_t, std::int64_t>> upload_and_file_times(
    const shell::AppHandle& app, const std::optional<sync_config::SyncConfig>& record) {
  if (!record || !record->last_uploaded_mtime_ms) return std::nullopt;
  auto path = vault::vault_path(app);
  if (!path) return std::nullopt;
  auto mtime = file_mtime_ms(*path);
  if (!mtime) return std::nullopt;
  return std::pair{*record->last_uploaded_mtime_ms, *mtime};
}

}  // namespace

// Unknown times count as unchanged. Recorded 1000 and file 1200 give true; 1000 and 1000 give
// false.
bool local_changed_since_upload(const shell::AppHandle& app) {
  const auto t = upload_and_file_times(app, sync_config::read_config(app));
  return t && t->second > t->first;
}

bool should_background_push(const shell::AppHandle& app) {
  return should_background_push(app, sync_config::read_config(app));
}

// The opposite default to local_changed_since_upload: when either time is unknown, a push is due.
bool should_background_push(const shell::AppHandle& app, const std::optional<sync_config::SyncConfig>& record) {
  const auto t = upload_and_file_times(app, record);
  return !t || t->second > t->first;
}

std::int64_t now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // A clock set before 1970 reads as 0.
  if (ts.tv_sec < 0) return 0;
  return to_ms(ts.tv_sec, ts.tv_nsec);
}

// Two texts must match whole; the third is a prefix, so detail may follow it.
bool is_reauth_text(std::string_view text) {
  return text == "error.gdrive.notConnectedReauth" || text == "error.gdrive.authRevoked" ||
         text.starts_with("error.gdrive.tokenRefreshFailedReauth");
}

void emit_if_reauth(const shell::AppHandle& app, std::string_view text) {
  if (is_reauth_text(text)) emit_quietly(app, "gdrive:auth-revoked");
}

}  // namespace kelvo::google_drive
