#include "common/user_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/secret.hpp"

namespace kelvo::user_files {
namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Failer {
  Fault* out;
  Error operator()(Fault f, std::string text) const {
    if (out) *out = f;
    return err(std::move(text));
  }
  Error system(int e) const { return (*this)(Fault::System, std::strerror(e)); }
};

// What a non-regular entry is refused with.
Error refuse(const Failer& fail, mode_t mode) {
  return S_ISDIR(mode) ? fail(Fault::NotAFile, std::strerror(EISDIR)) : fail(Fault::NotAFile, kNotAFile);
}

// Grows the buffer without leaving a copy of what it held in freed memory.
void grow(std::string& buf, std::size_t size) {
  std::string next(size, '\0');
  std::memcpy(next.data(), buf.data(), buf.size());
  wipe(buf);
  buf.swap(next);
}

// A name beside the destination that nothing else uses: ".kelvo-" and 12
// random hexadecimal digits.
std::string temp_name(const fs::path& dir) {
  std::uint8_t r[6];
  randombytes_buf(r, sizeof r);
  static const char hex[] = "0123456789abcdef";
  std::string name = ".kelvo-";
  for (std::uint8_t b : r) {
    name += hex[b >> 4];
    name += hex[b & 15];
  }
  return (dir / name).string();
}

bool holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

}  // namespace

bool is_own_file(const fs::path& path, const fs::path& data_dir) {
  const std::string name = path.filename().string();
  bool listed = false;
  for (const char* own : kOwnFileNames) listed = listed || name == own;
  if (!listed) return false;
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat at {
  }, own{};
  if (fd.get() < 0 || ::fstat(fd.get(), &at) != 0) return false;  // nothing can be written there either
  if (::stat(data_dir.c_str(), &own) != 0) return false;
  return at.st_dev == own.st_dev && at.st_ino == own.st_ino;
}

Result<std::string> read_user_file(const fs::path& path, std::size_t max_bytes, Fault* fault) {
  const Failer fail{fault};
  if (fault) *fault = Fault::None;
  if (holds_nul(path)) return fail(Fault::System, kNulInPath);
  // Non-blocking, so neither a pipe without a writer nor a device holds the
  // caller; the type is then checked on the descriptor itself.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int e = errno;
    struct stat st {};
    if (e == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(Fault::NotAFile, kNotAFile);
    return fail.system(e);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail.system(errno);
  if (!S_ISREG(st.st_mode)) return refuse(fail, st.st_mode);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(Fault::TooLarge, kTooLarge);

  // One byte more than the bound, so a file that grew since fstat is caught.
  const std::size_t limit = max_bytes + 1;
  std::string out(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, limit), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() == limit) break;
      grow(out, std::min(limit, std::max(out.size() * 2, got + 65536)));
    }
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      wipe(out);
      return fail.system(e);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) {
    wipe(out);
    return fail(Fault::TooLarge, kTooLarge);
  }
  out.resize(got);
  return out;
}

Result<void> write_user_file(const fs::path& data_dir, const fs::path& path, std::span<const std::uint8_t> bytes,
                             Fault* fault, FileCalls& calls) {
  const Failer fail{fault};
  if (fault) *fault = Fault::None;
  if (holds_nul(path)) return fail(Fault::System, kNulInPath);
  if (is_own_file(path, data_dir)) return fail(Fault::OwnFile, kOwnFile);
  struct stat st {};
  if (calls.lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return refuse(fail, st.st_mode);
  } else if (errno != ENOENT) {
    return fail.system(errno);
  }

  // A fresh file beside the destination: created exclusively (never through a
  // link), 0600 whatever the destination had, and renamed over it only once
  // complete and flushed, so a full disk never leaves a half-written
  // destination and the answer comes after the bytes are on the disk.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    tmp = temp_name(dir);
    fd = calls.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail.system(errno);
  auto discard = [&](int e) {
    (void)calls.unlink(tmp.c_str());
    return fail.system(e);
  };
  if (!write_all(calls, fd, bytes.data(), bytes.size()) || calls.fsync(fd) != 0) {
    const int e = errno;
    calls.close(fd);
    return discard(e);
  }
  if (calls.close(fd) != 0) return discard(errno);
  if (calls.rename(tmp.c_str(), path.c_str()) != 0) return discard(errno);

  const int dfd = calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd >= 0) {
    (void)calls.fsync(dfd);
    calls.close(dfd);
  }
  return {};
}

Result<void> write_handed_bytes(const Result<fs::path>& data_dir, const fs::path& path,
                                std::vector<std::uint8_t>& bytes, std::string_view what) {
  const std::string prefix = "Couldn't write " + std::string(what) + ": ";
  if (!data_dir) {
    wipe(bytes);
    return err(prefix + "app_data_dir: " + data_dir.error());
  }
  Fault fault = Fault::None;
  auto written = write_user_file(data_dir.value(), path, bytes, &fault);
  wipe(bytes);
  if (fault == Fault::OwnFile) return written;
  if (!written) return err(prefix + written.error());
  return {};
}

}  // namespace kelvo::user_files
