/*
 * Takes an exclusive flock on a file in the app data folder and keeps the descriptor in the shared
 * state. take makes the file calls without touching the state, acquire logs a failure or stores
 * the new lock, and attempt goes on to acquire only when the state holds none. The other functions
 * turn the Outcome into what their callers want. The mutex guards just the stored pointer and is
 * never held during file calls.
 */
#include "instance_lock/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/paths.hpp"

namespace kelvo::instance_lock {

InstanceLock::~InstanceLock() {
  (void)::flock(fd_, LOCK_UN);
  ::close(fd_);
}

namespace {

struct Taken {
  int fd = -1;
  Outcome failure;  // when fd < 0
  std::string line;
};

Taken take(const shell::AppHandle& app, LockCalls& calls) {
  // line goes to standard error, while cause travels on in the Outcome and can reach the page.
  auto failed = [](std::string line, std::string cause) {
    return Taken{-1, {Outcome::Failed, std::move(cause)}, std::move(line)};
  };
  auto dir = app.app_data_dir();
  if (!dir) return failed("app_data_dir: " + dir.error(), dir.error());
  if (auto made = shell::create_private_dir(*dir); !made) return failed("create dir: " + made.error(), made.error());
  const auto path = *dir / kLockFileName;
  // Never truncated or written: only the advisory lock matters.
  int fd = calls.open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const std::string cause = std::strerror(errno);
    return failed("open lockfile " + path.string() + ": " + cause, cause + " (" + path.string() + ")");
  }
  if (calls.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) {
      return {-1, {Outcome::HeldElsewhere, {}}, "acquire lock: try_lock failed because the operation would block"};
    }
    return failed(std::string("acquire lock: ") + std::strerror(e), std::strerror(e) + (" (" + path.string() + ")"));
  }
  return {fd, {Outcome::Held, {}}, {}};
}

}  // namespace

int LockCalls::flock(int fd, int op) { return ::flock(fd, op); }

LockCalls& system_lock_calls() {
  static LockCalls calls;
  return calls;
}

Outcome acquire(const shell::AppHandle& app, InstanceLockState& state, LockCalls& calls) {
  Taken taken = take(app, calls);
  if (taken.fd < 0) {
    std::fprintf(stderr, "instance_lock: failed to acquire — %s\n", taken.line.c_str());
    return taken.failure;
  }
  auto lock = std::make_unique<InstanceLock>(taken.fd);
  std::unique_ptr<InstanceLock> previous;
  {
    std::lock_guard guard(state.mu);
    // previous is declared outside this block, so a replaced lock is unlocked and closed after the
    // mutex is released.
    previous = std::move(state.lock);
    state.lock = std::move(lock);
  }
  return {Outcome::Held, {}};
}

bool install(const shell::AppHandle& app, InstanceLockState& state) {
  return acquire(app, state, system_lock_calls()).kind == Outcome::Held;
}

Outcome attempt(const shell::AppHandle& app, InstanceLockState& state, LockCalls& calls) {
  {
    // This guard ends before acquire, which locks the same non-recursive mutex again.
    std::lock_guard guard(state.mu);
    if (state.lock) return {Outcome::Held, {}};
  }
  return acquire(app, state, calls);
}

bool instance_lock_acquired(const shell::AppHandle& app, InstanceLockState& state) {
  return attempt(app, state, system_lock_calls()).kind == Outcome::Held;
}

Result<bool> instance_lock_answer(const shell::AppHandle& app, InstanceLockState& state, LockCalls& calls) {
  Outcome o = attempt(app, state, calls);
  if (o.kind != Outcome::Failed) return o.kind == Outcome::Held;
  // The cause fills a placeholder: a "|" in a path would start another one.
  for (char& ch : o.cause) {
    // For example, "Permission denied (/data/a|b/vault.kelvo.lock)" becomes "Permission denied
    // (/data/a/b/vault.kelvo.lock)".
    if (ch == '|') ch = '/';
  }
  return err(std::string(kUnavailable) + "|err=" + o.cause);
}

bool held(InstanceLockState& state) {
  std::lock_guard guard(state.mu);
  return state.lock != nullptr;
}

}  // namespace kelvo::instance_lock
