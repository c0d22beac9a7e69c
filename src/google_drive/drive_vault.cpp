#include "google_drive/drive_vault.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>

#include "google_drive/credentials.hpp"
#include "google_drive/drive_files.hpp"
#include "google_drive/engine.hpp"
#include "google_drive/keyring.hpp"
#include "google_drive/sync_config.hpp"
#include "vault/files.hpp"
#include "vault/transfer.hpp"

namespace kelvo::google_drive {
namespace {

using Json = nlohmann::json;

constexpr char kNoVaultFound[] = "error.gdrive.noVaultFound";
// The merged vault is written here and open, Drive refused it: the page takes
// the contents it sent.
constexpr char kMergeNotUploaded[] = "error.gdrive.mergeNotUploaded";

void emit_uploaded(const shell::AppHandle& app) {
  try {
    app.emit("gdrive:uploaded", nullptr);
  } catch (...) {
  }
}

// After the local vault already changed, a later failure is only reported
// here: the page must adopt what is now on disk.
void log_after(const char* command, const char* step, const std::string& cause) {
  std::fprintf(stderr, "%s: %s%s\n", command, step, cause.c_str());
  std::fflush(stderr);
}

// The connection test; the token copy is wiped at once.
Result<void> check_connected() {
  if (!load_refresh_token()) return err(kNotConnected);
  return {};
}

struct Fetched {
  SecretBytes token;
  DriveFile file;
  SecretBytes bytes;
};

// The first listed Drive vault, downloaded.
Result<Fetched> fetch_first(GoogleDriveState& drive) {
  auto token = get_access_token(drive);
  if (!token) return err(token.error());
  auto files = list_vault_files(drive, *token);
  if (!files) return err(files.error());
  if (files->empty()) return err(kNoVaultFound);
  DriveFile file = files->front();
  auto bytes = download_file(drive, *token, file.id);
  if (!bytes) return err(bytes.error());
  return Fetched{std::move(*token), std::move(file), std::move(*bytes)};
}

std::optional<std::int64_t> mtime_or_none(const std::filesystem::path& path) {
  auto m = file_mtime_ms(path);
  if (!m) return std::nullopt;
  return *m;
}

sync_config::SyncConfig linked_record(const DriveFile& file, std::optional<std::int64_t> mtime) {
  sync_config::SyncConfig r;
  r.file_id = file.id;
  r.last_sync_ms = now_ms();
  r.remote_modified_time = file.modified_time;
  r.last_uploaded_mtime_ms = mtime;
  return r;
}

}  // namespace

Result<nlohmann::json> gdrive_take_drive_vault(const shell::AppHandle& app, GoogleDriveState& drive,
                                               vault::VaultSession& vault, std::string_view password) {
  if (auto c = check_connected(); !c) return err(c.error());
  auto fetched = fetch_first(drive);
  if (!fetched) return err(fetched.error());
  fetched->token.clear();

  auto path = vault::vault_path(app);
  if (!path) return err(path.error());
  Result<Json> payload = err("");
  {
    // From the candidate's write until the new key is installed: no other
    // writer of the vault's siblings runs in between.
    auto g = vault.lock();
    if (!g) return err(g.error());
    const auto candidate = vault::candidate_path(*path);
    if (auto r = vault::check_vault_size(fetched->bytes.size()); !r) return err(r.error());
    if (auto w = vault::write_fresh_file(candidate, fetched->bytes.span()); !w) {
      return err("write candidate: " + w.error());
    }
    fetched->bytes.clear();
    payload = vault::take_candidate_vault(app, *g, candidate, password);
  }
  if (!payload) return err(payload.error());

  // The vault is the Drive vault now: the page must adopt it whatever the
  // record write does, or its next save would seal the old contents over it.
  const auto exchange = lock_exchange(drive);
  if (auto w = sync_config::write_config(app, linked_record(fetched->file, mtime_or_none(*path))); !w) {
    log_after("take drive vault", "sync record: ", w.error());
  }
  return std::move(payload).value();
}

Result<nlohmann::json> gdrive_preview_drive_vault(GoogleDriveState& drive, std::string_view password) {
  if (auto c = check_connected(); !c) return err(c.error());
  auto fetched = fetch_first(drive);
  if (!fetched) return err(fetched.error());
  fetched->token.clear();
  return vault::decrypt_envelope_bytes(fetched->bytes.view(), password);
}

Result<nlohmann::json> gdrive_preview_remote_vault(const shell::AppHandle& app, GoogleDriveState& drive,
                                                   vault::VaultSession& vault) {
  if (auto c = check_connected(); !c) return err(c.error());
  auto token = get_access_token(drive);
  if (!token) return err(token.error());
  auto files = list_vault_files(drive, *token);
  if (!files) return err(files.error());
  // The linked file when the record names one, the same file the change
  // detection compared; the first listed only without a link.
  const auto record = sync_config::read_config(app);
  const DriveFile* chosen = nullptr;
  if (record && record->file_id) {
    for (const auto& f : *files) {
      if (f.id == *record->file_id) chosen = &f;
      if (chosen) break;
    }
  } else if (!files->empty()) {
    chosen = &files->front();
  }
  if (!chosen) return err(kNoVaultFound);
  auto bytes = download_file(drive, *token, chosen->id);
  token->clear();
  if (!bytes) return err(bytes.error());
  auto key = vault.current_key_copy();
  if (!key) return err(key.error());
  return vault::decrypt_envelope_bytes_with_key(bytes->view(), *key);
}

Result<nlohmann::json> gdrive_commit_merge_first_connect(const shell::AppHandle& app, GoogleDriveState& drive,
                                                         vault::VaultSession& vault, std::string_view password,
                                                         const nlohmann::json& merged) {
  if (auto c = check_connected(); !c) return err(c.error());
  auto fetched = fetch_first(drive);
  if (!fetched) return err(fetched.error());
  auto committed = vault::commit_merge_with_drive_credentials(app, vault, fetched->bytes.view(), password, merged);
  fetched->bytes.clear();
  if (!committed) return err(committed.error());

  // The local vault is merged and open with the Drive password: from here on
  // the page must take the merged contents, and a failure only leaves Drive
  // with its old content.
  constexpr char kCommand[] = "commit merge";
  // Only now: the merge above took the vault session lock.
  const auto exchange = lock_exchange(drive);
  auto path = vault::vault_path(app);
  if (!path) {
    log_after(kCommand, "read new vault: ", path.error());
    return committed;
  }
  auto bytes = vault::read_whole_file(*path);
  if (!bytes) {
    log_after(kCommand, "read new vault: ", bytes.error());
    return committed;
  }
  auto mtime = file_mtime_ms(*path);
  if (!mtime) {
    log_after(kCommand, "", mtime.error());
    return committed;
  }
  if (bytes->size() > kMaxUploadBytes) {
    log_after(kCommand, "drive update: ", kVaultTooLarge);
    return committed;
  }
  auto updated = update_vault_file(drive, fetched->token, fetched->file.id,
                                   {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  fetched->token.clear();
  if (!updated) {
    log_after(kCommand, "drive update: ", updated.error());
    // Drive still holds the copy just merged in: linked to it with no upload
    // noted, the next sync finds Drive unchanged and sends the merged vault.
    auto link = linked_record(fetched->file, std::nullopt);
    link.last_sync_ms.reset();  // nothing was synced
    if (auto w = sync_config::write_config(app, link); !w) {
      log_after(kCommand, "sync record: ", w.error());
    }
    return err(kMergeNotUploaded);
  }
  if (auto w = sync_config::write_config(app, linked_record(*updated, *mtime)); !w) {
    log_after(kCommand, "sync record: ", w.error());
  }
  return committed;
}

Result<void> gdrive_replace_drive_vault(const shell::AppHandle& app, GoogleDriveState& state) {
  if (auto c = check_connected(); !c) return err(c.error());
  return push_local(app, state, true);
}

Result<void> gdrive_recreate_remote_vault(const shell::AppHandle& app, GoogleDriveState& state) {
  if (auto c = check_connected(); !c) return err(c.error());
  const auto exchange = lock_exchange(state);
  auto path = vault::vault_path(app);
  if (!path) return err(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return err("error.vault.missing");
  auto mtime = file_mtime_ms(*path);
  if (!mtime) return err(mtime.error());
  // No device could download a larger file; it stays saved here only.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxUploadBytes) return err(kVaultTooLarge);
  auto bytes = vault::read_whole_file(*path);
  if (!bytes) return err("read vault: " + bytes.error());
  if (bytes->size() > kMaxUploadBytes) {
    wipe(*bytes);
    return err(kVaultTooLarge);
  }
  auto token = get_access_token(state);
  if (!token) return err(token.error());
  auto created =
      create_vault_file(state, *token, {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  token->clear();
  if (!created) return err(created.error());
  if (auto w = sync_config::write_config(app, linked_record(*created, *mtime)); !w) return w;
  emit_uploaded(app);
  return {};
}

}  // namespace kelvo::google_drive
