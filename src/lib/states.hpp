#pragma once
// The seven shared native states, registered empty at start and alive until
// the process ends. Each module fills in its own.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "auto_lock/auto_lock.hpp"              // AutoLockState
#include "clipboard_clear/clipboard_clear.hpp"  // ClearState
#include "google_drive/state.hpp"               // google_drive::GoogleDriveState, CachedToken
#include "instance_lock/instance_lock.hpp"
#include "vault/session.hpp"  // vault::VaultSession

namespace kelvo::lib {

// Digest used by the icon fetcher; filled once, by the first fetch.
struct GlobeHash {
  std::mutex mu;
  std::optional<std::array<std::uint8_t, 32>> digest;
};

// Guards nothing but the right to rewrite the icon cache file.
struct FaviconCacheLock {
  std::mutex lock;
  bool poisoned = false;  // a command was cut short while holding it
};

}  // namespace kelvo::lib
