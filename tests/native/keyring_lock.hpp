#pragma once
// The tests that use the private keyring share its one Drive entry, and ctest
// runs them in parallel processes: each holds this lock (one per session bus)
// while it touches the keyring.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace test {

class KeyringLock {
 public:
  KeyringLock() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const auto name = "kelvo-test-keyring-" + std::to_string(std::hash<std::string>{}(bus ? bus : "")) + ".lock";
    const auto path = std::filesystem::temp_directory_path() / name;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~KeyringLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  KeyringLock(const KeyringLock&) = delete;
  KeyringLock& operator=(const KeyringLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace test
