#pragma once
// The seven shared native states, registered empty at start and alive until
// the process ends. Each module fills in its own.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "instance_lock/instance_lock.hpp"
#include "vault/secret.hpp"
#include "vault/session.hpp"  // VaultSession

namespace kelvo {

// Digest used by the icon fetcher; filled once, by the first fetch.
struct GlobeHash {
  std::mutex mu;
  std::optional<std::array<std::uint8_t, 32>> digest;
};

// Guards nothing but the right to rewrite the icon cache file.
struct FaviconCacheLock {
  std::mutex lock;
};

// The pending clipboard-clear task, if any.
struct ClearState {
  std::mutex mu;
  std::shared_ptr<void> pending;
};

// The pending auto-lock timer, if any.
struct AutoLockState {
  std::mutex mu;
  std::shared_ptr<void> pending;
};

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
      vault::wipe(access_token);
      access_token = o.access_token;
      expires_at = o.expires_at;
    }
    return *this;
  }
  ~CachedToken() { vault::wipe(access_token); }
};

// The short-lived Drive access token and a pending sign-in's cancel handle.
struct GoogleDriveState {
  std::mutex token_mu;
  std::optional<CachedToken> token;
  std::mutex signin_mu;
  std::shared_ptr<void> signin_cancel;
};

}  // namespace kelvo
