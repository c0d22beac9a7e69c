#pragma once
// One running copy works on the vault: an exclusive advisory lock on
// vault.kelvo.lock, held for the life of the process. A second copy still
// starts; its page learns that it did not get the lock.
#include <memory>
#include <mutex>

#include "shell/bridge.hpp"

namespace kelvo {

// Owns the open lock file while this process holds the lock on it.
class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  int fd_;
};

struct InstanceLockState {
  std::mutex mu;
  std::unique_ptr<InstanceLock> lock;  // empty: this process does not hold the lock
};

namespace instance_lock {

inline constexpr const char* kLockFileName = "vault.kelvo.lock";

// Takes the lock and stores it in the state; false after one line on standard error.
bool install(const shell::AppHandle& app, InstanceLockState& state);

// True when this process holds the lock, after one more attempt if it did not.
bool instance_lock_acquired(const shell::AppHandle& app, InstanceLockState& state);

// Whether this process holds the lock; no attempt is made to take it.
bool held(InstanceLockState& state);

// What a vault writer answers in a copy that does not hold the lock.
inline constexpr const char* kNotHeld = "instance lock not held";

}  // namespace instance_lock
}  // namespace kelvo
