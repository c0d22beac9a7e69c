#include "vault/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/paths.hpp"

namespace kelvo::vault {
namespace fs = std::filesystem;

namespace {

std::string cause(int e) { return std::strerror(e); }

fs::path sibling(const fs::path& vault, const char* ext) {
  fs::path p = vault;
  p.replace_extension(ext);
  return p;
}

// Writes everything, resuming after short writes and interruptions.
bool write_all(FileOps& ops, int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ops.write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int FileOps::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileOps::write(int fd, const void* p, std::size_t n) { return ::write(fd, p, n); }
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::close(int fd) { return ::close(fd); }
int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileOps::unlink(const char* path) { return ::unlink(path); }
int FileOps::stat(const char* path, struct stat* st) { return ::stat(path, st); }

FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

Result<fs::path> vault_path(const shell::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return err("app_data_dir: " + dir.error());
  if (auto r = shell::create_private_dir(*dir); !r) return err("create dir: " + r.error());
  return *dir / "vault.kelvo";
}

fs::path tmp_path(const fs::path& vault) { return sibling(vault, "kelvo.tmp"); }
fs::path bak_path(const fs::path& vault) { return sibling(vault, "kelvo.bak"); }
fs::path candidate_path(const fs::path& vault) { return sibling(vault, "kelvo.candidate"); }

Result<void> write_vault_file_atomic(const fs::path& path, std::string_view bytes) {
  return write_vault_file_atomic(path, bytes, system_file_ops());
}

Result<void> write_vault_file_atomic(const fs::path& path, std::string_view bytes, FileOps& ops) {
  const fs::path tmp = tmp_path(path);
  const fs::path bak = bak_path(path);

  const int fd = ops.open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return err("write tmp: " + cause(errno));
  // A temporary file left by an older run may carry wider permissions.
  ::fchmod(fd, 0600);
  ops.reached(Step::TmpOpened);
  if (!write_all(ops, fd, bytes.data(), bytes.size())) {
    const int e = errno;
    ops.close(fd);
    return err("write tmp: " + cause(e));
  }
  ops.reached(Step::TmpWritten);
  if (ops.fsync(fd) != 0) {
    const int e = errno;
    ops.close(fd);
    return err("fsync tmp: " + cause(e));
  }
  ops.reached(Step::TmpFlushed);
  ops.close(fd);
  ops.reached(Step::TmpClosed);

  struct stat st {};
  const bool rotated = ops.stat(path.c_str(), &st) == 0;
  if (rotated) {
    if (ops.rename(path.c_str(), bak.c_str()) != 0) {
      const int e = errno;
      ops.unlink(tmp.c_str());
      return err("rotate to bak: " + cause(e));
    }
    ops.reached(Step::Rotated);
  }
  if (ops.rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    if (rotated) ops.rename(bak.c_str(), path.c_str());
    return err("rename: " + cause(e));
  }
  ops.reached(Step::Renamed);
  fsync_parent(path, ops);
  ops.reached(Step::DirFlushed);
  return {};
}

void fsync_parent(const fs::path& path) { fsync_parent(path, system_file_ops()); }

void fsync_parent(const fs::path& path, FileOps& ops) {
  const fs::path dir = path.parent_path();
  if (dir.empty()) return;
  const int fd = ops.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  (void)ops.fsync(fd);
  ops.close(fd);
}

void clear_stale_candidate(const shell::AppHandle& app) {
  auto path = vault_path(app);
  if (!path) return;
  const fs::path candidate = candidate_path(*path);
  const fs::path tmp = tmp_path(*path);
  const fs::path bak = bak_path(*path);
  if (entry_exists(candidate)) ::unlink(candidate.c_str());
  if (entry_exists(tmp)) ::unlink(tmp.c_str());
  if (!entry_exists(*path) && entry_exists(bak)) {
    if (::rename(bak.c_str(), path->c_str()) == 0) {
      std::fputs("vault: restored vault.kelvo from .bak\n", stderr);
      fsync_parent(*path);
    } else {
      std::fprintf(stderr, "vault: failed to restore .bak after crash: %s\n", std::strerror(errno));
    }
    std::fflush(stderr);
  }
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

// A chosen path may name a pipe, a device or a directory: opened without
// blocking and refused unless the descriptor is a regular file, so neither a
// reader that never ends (/dev/zero) nor one that never starts (a FIFO) can
// hold the window.
Result<int> open_regular_file(const fs::path& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return err(cause(errno));
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return err(cause(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(S_ISDIR(st.st_mode) ? cause(EISDIR) : std::string("not a regular file"));
  }
  return fd;
}

}  // namespace

Result<std::string> read_whole_file(const fs::path& path) {
  struct stat st {};
  auto opened = open_regular_file(path, st);
  if (!opened) return err(opened.error());
  const int fd = *opened;
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (out.size() - got < 65536) out.resize(std::max(out.capacity(), got + 65536));
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return err(cause(e));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

Result<void> write_private_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return err(cause(errno));
  if (!write_all(system_file_ops(), fd, bytes.data(), bytes.size())) {
    const int e = errno;
    ::close(fd);
    return err(cause(e));
  }
  if (::close(fd) != 0) return err(cause(errno));
  return {};
}

Result<void> copy_private_file(const fs::path& from, const fs::path& to) {
  struct stat st {};
  auto opened = open_regular_file(from, st);
  if (!opened) return err(opened.error());
  const int in = *opened;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return err(cause(e));
  }
  char buf[65536];
  int failed = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = errno;
      break;
    }
    if (n == 0) break;
    if (!write_all(system_file_ops(), out, buf, static_cast<std::size_t>(n))) {
      failed = errno;
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && !failed) failed = errno;
  if (failed) return err(cause(failed));
  return {};
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace kelvo::vault
