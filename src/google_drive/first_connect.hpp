#pragma once
// What to do right after a sign-in (or a manual sync of an unlinked vault)
// with this device's vault and any vault already on Drive.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "google_drive/state.hpp"
#include "shell/bridge.hpp"

namespace kelvo::google_drive {

enum class PostAuthAction { Nothing, Conflict, Upload };

struct PostAuthDecision {
  bool clear_record = false;
  PostAuthAction action = PostAuthAction::Nothing;
  bool operator==(const PostAuthDecision&) const = default;
};

PostAuthDecision decide_post_auth_action(bool local_present, bool record_present,
                                         const std::optional<std::string>& known_id,
                                         const std::vector<std::string>& remote_ids);

// Gathers the inputs, decides and deletes the record when told to. A failed
// token or list ends it with that text.
Result<PostAuthAction> detect_first_connect_conflict(const shell::AppHandle& app, GoogleDriveState& state);

// After a sign-in stored its tokens. `cancel`, once set, stops it before its
// next step with nothing further written or emitted; it then answers success.
Result<void> run_post_auth_decision(const shell::AppHandle& app, GoogleDriveState& state,
                                    const std::atomic<bool>* cancel);

}  // namespace kelvo::google_drive
