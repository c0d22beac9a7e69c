#pragma once
// One running copy works on the vault: an exclusive advisory lock on
// vault.kelvo.lock, held for the life of the process. A second copy still
// starts; its page learns that it did not get the lock.
#include <memory>
#include <mutex>
#include <string>

#include "common/file_calls.hpp"
#include "common/result.hpp"
#include "shell/bridge.hpp"

namespace kelvo::instance_lock {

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

inline constexpr const char* kLockFileName = "vault.kelvo.lock";

// The calls that take the lock, so tests can fail them (the tests run with
// permissions no folder mode stops).
class LockCalls : public FileCalls {
 public:
  virtual int flock(int fd, int op);
};
LockCalls& system_lock_calls();

// One attempt: the lock taken, held by another process, or a failure the
// user has to mend (a data folder that cannot be made or written, a lock
// file that cannot be opened), with its cause.
struct Outcome {
  enum Kind { Held, HeldElsewhere, Failed } kind;
  std::string cause;
};

// Takes the lock and stores it in the state; any failure writes one line on
// standard error.
Outcome acquire(const shell::AppHandle& app, InstanceLockState& state, LockCalls& calls);

// acquire, as true when the lock was taken.
bool install(const shell::AppHandle& app, InstanceLockState& state);

// True when this process holds the lock, after one more attempt if it did not.
bool instance_lock_acquired(const shell::AppHandle& app, InstanceLockState& state);

// The page's key for a failure other than another copy holding the lock,
// followed by "|err=" and the cause.
inline constexpr const char* kUnavailable = "error.instanceLock.unavailable";

// The command's answer: true when held (after one more attempt), false while
// another process holds it, kUnavailable + cause for every other failure, so
// the page tells the user what to mend instead of "already open".
Result<bool> instance_lock_answer(const shell::AppHandle& app, InstanceLockState& state,
                                  LockCalls& calls = system_lock_calls());

// Whether this process holds the lock; no attempt is made to take it.
bool held(InstanceLockState& state);

// What a vault writer answers in a copy that does not hold the lock.
inline constexpr const char* kNotHeld = "instance lock not held";

}  // namespace kelvo::instance_lock
