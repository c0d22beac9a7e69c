/*
 * Passes each file operation straight to the system call it names, and adds a loop that writes a
 * whole buffer. That loop goes through the FileCalls it is given, so a derived class sees each
 * partial write and each retry.
 */
#include "common/file_calls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace kelvo {

int FileCalls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileCalls::write(int fd, const void* p, std::size_t n) { return ::write(fd, p, n); }
int FileCalls::fsync(int fd) { return ::fsync(fd); }
int FileCalls::close(int fd) { return ::close(fd); }
int FileCalls::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileCalls::unlink(const char* path) { return ::unlink(path); }
int FileCalls::stat(const char* path, struct stat* st) { return ::stat(path, st); }
int FileCalls::lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int FileCalls::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

FileCalls& system_file_calls() {
  static FileCalls calls;
  return calls;
}

bool write_all(FileCalls& calls, int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = calls.write(fd, p, n);
    if (w < 0) {
      // EINTR means nothing was written yet, so p and n still describe what is left.
      if (errno == EINTR) continue;
      return false;
    }
    // A short write moves on by what was taken: 4 of 10 bytes leaves 6, from p + 4.
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace kelvo
