#pragma once
// The Drive half of the shared states: the cached access token and a pending
// sign-in's cancel handle, each behind its own lock.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/secret.hpp"

namespace kelvo {

// A Drive access token, used only strictly before expires_at. Its text is
// wiped whenever it is replaced, cleared or dropped.
struct CachedToken {
  std::string access_token;
  std::chrono::steady_clock::time_point expires_at;

  CachedToken() = default;
  CachedToken(std::string token, std::chrono::steady_clock::time_point expires)
      : access_token(std::move(token)), expires_at(expires) {}
  CachedToken(const CachedToken&) = default;
  CachedToken& operator=(const CachedToken& o) {
    if (this != &o) {
      kelvo::wipe(access_token);
      access_token = o.access_token;
      expires_at = o.expires_at;
    }
    return *this;
  }
  ~CachedToken() { kelvo::wipe(access_token); }
};

// The short-lived Drive access token and a pending sign-in's cancel handle.
struct GoogleDriveState {
  std::mutex token_mu;
  std::optional<CachedToken> token;
  std::mutex signin_mu;
  std::shared_ptr<void> signin_cancel;
};

}  // namespace kelvo
