/*
 * Settles what happens to the local vault and Drive once a sign-in is in place, from three facts:
 * whether a vault file exists here, what the sync record says, and which vault files Drive lists.
 * The local facts are read first, then the listing is fetched; the pure decision function combines
 * them, and a stale record is dropped before the action is returned. One entry point hands that
 * action to its caller, while the other carries it out by emitting the conflict event or
 * uploading, checking for cancellation between steps.
 */
#include "google_drive/first_connect.hpp"

#include <algorithm>
#include <cstdio>

#include "google_drive/credentials.hpp"
#include "google_drive/drive_files.hpp"
#include "google_drive/engine.hpp"
#include "google_drive/sync_config.hpp"
#include "vault/files.hpp"

namespace kelvo::google_drive {

// With a record naming "a", a listing of "a" and "b" gives Upload and keeps the record, while a
// listing of only "b" gives Conflict and clears it.
PostAuthDecision decide_post_auth_action(bool local_present, bool record_present,
                                         const std::optional<std::string>& known_id,
                                         const std::vector<std::string>& remote_ids) {
  using A = PostAuthAction;
  if (!local_present) return {false, A::Nothing};
  if (!record_present) return {false, remote_ids.empty() ? A::Upload : A::Conflict};
  // The recorded file is gone along with all others, so the record goes too; kept, its file id
  // could make the next comparison report Vanished.
  if (remote_ids.empty()) return {true, A::Upload};
  if (!known_id) return {true, A::Conflict};
  const bool linked = std::find(remote_ids.begin(), remote_ids.end(), *known_id) != remote_ids.end();
  return linked ? PostAuthDecision{false, A::Upload} : PostAuthDecision{true, A::Conflict};
}

namespace {

struct Inputs {
  bool local_present = false;
  std::optional<sync_config::SyncConfig> record;
};

Inputs local_inputs(const shell::AppHandle& app) {
  Inputs in;
  // If the path cannot be resolved, the vault counts as absent and the decision becomes Nothing.
  if (auto path = vault::vault_path(app)) in.local_present = vault::entry_exists(*path);
  in.record = sync_config::read_config(app);
  return in;
}

std::vector<std::string> ids_of(const std::vector<DriveFile>& files) {
  std::vector<std::string> ids;
  ids.reserve(files.size());
  for (const auto& f : files) ids.push_back(f.id);
  return ids;
}

PostAuthAction apply(const shell::AppHandle& app, const Inputs& in, const std::vector<DriveFile>& files) {
  // Empty both without a record and with a record lacking an id; the separate record_present
  // argument tells these apart.
  const std::optional<std::string> known_id = in.record ? in.record->file_id : std::nullopt;
  const auto d = decide_post_auth_action(in.local_present, in.record.has_value(), known_id, ids_of(files));
  if (d.clear_record) {
    // Read before the listing: a record rewritten meanwhile is not the stale
    // one decided on, so it stays.
    (void)sync_config::update_config(app, [&](std::optional<sync_config::SyncConfig>& now) -> Result<bool> {
      if (now != in.record) return false;
      now.reset();
      return true;
    });
  }
  // The action stands even when the record could not be cleared or had been rewritten.
  return d.action;
}

}  // namespace

Result<PostAuthAction> detect_first_connect_conflict(const shell::AppHandle& app, GoogleDriveState& state) {
  const auto in = local_inputs(app);
  auto token = get_access_token(state);
  if (!token) return err(token.error());
  auto files = list_vault_files(state, *token);
  if (!files) return err(files.error());
  return apply(app, in, *files);
}

Result<void> run_post_auth_decision(const shell::AppHandle& app, GoogleDriveState& state,
                                    const std::atomic<bool>* cancel) {
  if (cancelled(cancel)) return {};
  const auto in = local_inputs(app);

  if (cancelled(cancel)) return {};
  PostAuthAction action = PostAuthAction::Upload;
  {
    auto token = get_access_token(state, cancel);
    // Checked before the token's error, so a cancelled request ends as success rather than as a
    // failure.
    if (cancelled(cancel)) return {};
    if (!token) return err(token.error());

    auto files = list_vault_files(state, *token, cancel);
    if (cancelled(cancel)) return {};
    if (!files) {
      // Without a listing nothing is decided; the upload below never
      // overwrites an unlinked Drive vault.
      std::fprintf(stderr, "initial gdrive list after auth: %s\n", files.error().c_str());
      std::fflush(stderr);
    } else {
      action = apply(app, in, *files);
    }
  }

  if (cancelled(cancel)) return {};
  switch (action) {
    case PostAuthAction::Nothing: break;
    case PostAuthAction::Conflict: emit_quietly(app, "gdrive:conflict-on-connect"); break;
    case PostAuthAction::Upload:
      // A failed upload is only logged: the sign-in itself worked, so the answer remains success.
      if (auto up = upload_if_configured(app, state, cancel); !up && !cancelled(cancel)) {
        std::fprintf(stderr, "initial gdrive upload after auth: %s\n", up.error().c_str());
        std::fflush(stderr);
      }
      break;
  }
  return {};
}

}  // namespace kelvo::google_drive
