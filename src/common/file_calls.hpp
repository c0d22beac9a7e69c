#pragma once
// The system calls that create, write and replace files, behind one seam so
// tests can fail or watch each of them. Each returns what the system call
// returns and leaves errno set on failure.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace kelvo {

class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* p, std::size_t n);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int stat(const char* path, struct stat* st);
  virtual int lstat(const char* path, struct stat* st);
  virtual int fstat(int fd, struct stat* st);
};
FileCalls& system_file_calls();

// Writes everything, resuming after short writes and interruptions.
bool write_all(FileCalls& calls, int fd, const void* data, std::size_t n);

}  // namespace kelvo
