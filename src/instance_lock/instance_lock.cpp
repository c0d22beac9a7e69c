#include "instance_lock/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/paths.hpp"

namespace kelvo {

InstanceLock::~InstanceLock() {
  (void)::flock(fd_, LOCK_UN);
  ::close(fd_);
}

namespace instance_lock {
namespace {

Result<int> take(const shell::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return err("app_data_dir: " + dir.error());
  if (auto made = shell::create_private_dir(*dir); !made) return err("create dir: " + made.error());
  const auto path = *dir / kLockFileName;
  // Never truncated or written: only the advisory lock matters.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return err("open lockfile " + path.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return err("acquire lock: try_lock failed because the operation would block");
    return err(std::string("acquire lock: ") + std::strerror(e));
  }
  return fd;
}

}  // namespace

bool install(const shell::AppHandle& app, InstanceLockState& state) {
  auto fd = take(app);
  if (!fd) {
    std::fprintf(stderr, "instance_lock: failed to acquire — %s\n", fd.error().c_str());
    return false;
  }
  auto lock = std::make_unique<InstanceLock>(*fd);
  std::unique_ptr<InstanceLock> previous;
  {
    std::lock_guard guard(state.mu);
    previous = std::move(state.lock);
    state.lock = std::move(lock);
  }
  return true;
}

bool instance_lock_acquired(const shell::AppHandle& app, InstanceLockState& state) {
  {
    std::lock_guard guard(state.mu);
    if (state.lock) return true;
  }
  return install(app, state);
}

bool held(InstanceLockState& state) {
  std::lock_guard guard(state.mu);
  return state.lock != nullptr;
}

}  // namespace instance_lock
}  // namespace kelvo
