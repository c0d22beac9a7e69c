#include "vault/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/user_files.hpp"
#include "shell/paths.hpp"

namespace kelvo::vault {
namespace fs = std::filesystem;

static_assert(kMaxVaultFileBytes <= user_files::kMaxFileBytes, "the vault's readers must take every file written");

namespace {

std::string cause(int e) { return std::strerror(e); }

std::string folder_text(std::string_view step, const fs::path& path) {
  return std::string(step) + cause(EISDIR) + "|cause=folder|path=" + path.string();
}

Result<void> refuse_folder(FileOps& ops, const fs::path& path, std::string_view step) {
  struct stat st {};
  if (ops.lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return err(folder_text(step, path));
  return {};
}

fs::path sibling(const fs::path& vault, const char* ext) {
  fs::path p = vault;
  p.replace_extension(ext);
  return p;
}

// Removes whatever was left at a sibling's name, folders excepted, without
// looking through a link, so the next open can be exclusive. Gives the cause
// when something stays there, 0 otherwise; `st` holds what was found.
int remove_stale(FileOps& ops, const fs::path& path, struct stat& st) {
  if (ops.lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return ops.unlink(path.c_str()) == 0 ? 0 : errno;
}
int remove_stale(FileOps& ops, const fs::path& path) {
  struct stat st {};
  return remove_stale(ops, path, st);
}

// At start-up an empty folder at a sibling's name is only in the way; one
// with contents may be someone's and stays (every save then names it).
int remove_stale_or_empty_folder(FileOps& ops, const fs::path& path) {
  const int e = remove_stale(ops, path);
  if (e != EISDIR) return e;
  return ops.rmdir(path.c_str()) == 0 ? 0 : EISDIR;
}

void say_left(const fs::path& path, int e) {
  std::fprintf(stderr, "vault: left %s in place: %s\n", path.filename().c_str(), std::strerror(e));
  std::fflush(stderr);
}

// A sibling is only ever created anew: never through a link planted at its
// name, never into a file someone else opened.
constexpr int kFreshSibling = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

Result<fs::path> vault_path(const shell::AppHandle& app) {
  return shell::private_data_file(app.app_data_dir(), "vault.kelvo");
}

fs::path tmp_path(const fs::path& vault) { return sibling(vault, "kelvo.tmp"); }
fs::path bak_path(const fs::path& vault) { return sibling(vault, "kelvo.bak"); }
fs::path candidate_path(const fs::path& vault) { return sibling(vault, "kelvo.candidate"); }

std::string too_large_text() {
  return "error.vault.tooLarge|max=" + std::to_string(kMaxVaultFileBytes / (1024 * 1024));
}

Result<void> check_vault_size(std::size_t bytes) {
  if (bytes > kMaxVaultFileBytes) return err(too_large_text());
  return {};
}

std::string write_failure(std::string_view step, int error) {
  std::string text = std::string(step) + cause(error);
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return text + "|cause=noSpace";
    case EROFS:
    case EACCES:
    case EPERM: return text + "|cause=readOnly";
    default: return text;
  }
}

Result<void> refuse_folder(const fs::path& path, std::string_view step) {
  return refuse_folder(system_file_ops(), path, step);
}

void let_file_size_limit_fail_writes() { ::signal(SIGXFSZ, SIG_IGN); }

Result<void> write_vault_file_atomic(const fs::path& path, std::string_view bytes) {
  return write_vault_file_atomic(path, bytes, system_file_ops());
}

Result<void> write_vault_file_atomic(const fs::path& path, std::string_view bytes, FileOps& ops) {
  auto prepared = prepare_vault_file(path, bytes, ops);
  if (!prepared) return err(prepared.error());
  return prepared->commit();
}

namespace {

// Flushes `fd` on a helper thread while `alongside` runs on this one. A
// helper that has not begun by the time `alongside` is done leaves the flush
// to this thread: on a busy machine a new thread may wait long for a core.
// Answers 0 or the flush's errno.
int flush_alongside(FileOps& ops, int fd, const std::function<void()>& alongside) {
  struct Flush {
    std::mutex m;
    std::condition_variable cv;
    bool taken = false, done = false;
    int error = 0;
    bool take() {
      std::lock_guard lock(m);
      return !std::exchange(taken, true);
    }
    void run(FileOps& ops, int fd) {
      const int e = ops.fsync(fd) == 0 ? 0 : errno;
      std::lock_guard lock(m);
      error = e;
      done = true;
      cv.notify_all();
    }
    int wait() {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return done; });
      return error;
    }
  };
  auto flush = std::make_shared<Flush>();
  try {
    // The helper touches `ops` and `fd` only once it has taken the flush,
    // and this thread waits for a flush taken.
    std::thread([flush, &ops, fd] {
      if (flush->take()) flush->run(ops, fd);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: this one flushes after `alongside`.
  }
  const auto finish = [&] {
    if (flush->take()) flush->run(ops, fd);
    return flush->wait();
  };
  try {
    alongside();
  } catch (...) {
    (void)finish();
    throw;
  }
  return finish();
}

}  // namespace

struct Replacing {
  static fs::path temp_for(const fs::path& path, bool plain) {
    return plain ? fs::path(path) += ".tmp" : tmp_path(path);
  }

  static Result<Replacement> prepare(const fs::path& path, std::string_view bytes, FileOps& ops, bool plain,
                                     const AlongsideFlush& alongside) {
    const auto text = [plain](std::string_view step, int e) {
      return plain ? std::string(step) + cause(e) : write_failure(step, e);
    };
    const fs::path tmp = temp_for(path, plain);
    // A file the readers would refuse must never replace one they open.
    if (auto c = check_vault_size(bytes.size()); !c) return err(c.error());
    struct stat st {};
    bool rotate = false;
    if (!plain) {
      if (auto c = refuse_folder(ops, tmp, "write tmp: "); !c) return err(c.error());
      rotate = ops.stat(path.c_str(), &st) == 0;
      if (rotate) {
        if (auto c = refuse_folder(ops, bak_path(path), "rotate to bak: "); !c) return err(c.error());
      }
    }

    (void)remove_stale(ops, tmp);
    const int fd = ops.open(tmp.c_str(), kFreshSibling, 0600);
    if (fd < 0) return err(text("write tmp: ", errno));
    // From here on a failure drops it, which removes the temporary file.
    Replacement r(ops, path, rotate, plain);
    ops.reached(Step::TmpOpened);
    if (!write_all(ops, fd, bytes.data(), bytes.size())) {
      const int e = errno;
      ops.close(fd);
      return err(text("write tmp: ", e));
    }
    ops.reached(Step::TmpWritten);
    int e = 0;
    if (alongside) {
      // Written whole: this is the time the rename keeps.
      std::optional<timespec> mtime;
      if (ops.fstat(fd, &st) == 0) mtime = st.st_mtim;
      e = flush_alongside(ops, fd, [&] { alongside(mtime); });
    } else if (ops.fsync(fd) != 0) {
      e = errno;
    }
    if (e) {
      ops.close(fd);
      return err(text("fsync tmp: ", e));
    }
    ops.reached(Step::TmpFlushed);
    ops.close(fd);
    ops.reached(Step::TmpClosed);
    return r;
  }
};

Replacement::Replacement(FileOps& ops, fs::path path, bool rotate, bool plain)
    : ops_(&ops), path_(std::move(path)), tmp_(Replacing::temp_for(path_, plain)), rotate_(rotate), plain_(plain) {}

Replacement::Replacement(Replacement&& other) noexcept
    : ops_(std::exchange(other.ops_, nullptr)),
      path_(std::move(other.path_)),
      tmp_(std::move(other.tmp_)),
      rotate_(other.rotate_),
      plain_(other.plain_) {}

Replacement::~Replacement() { abort(); }

void Replacement::abort() {
  if (FileOps* ops = std::exchange(ops_, nullptr)) (void)ops->unlink(tmp_.c_str());
}

Result<void> Replacement::commit() {
  FileOps* ops = std::exchange(ops_, nullptr);
  if (!ops) return err("rename: " + cause(EINVAL));
  const auto failed = [&](std::string_view step, int e) {
    (void)ops->unlink(tmp_.c_str());
    return err(plain_ ? std::string(step) + cause(e) : write_failure(step, e));
  };
  const fs::path bak = bak_path(path_);
  if (rotate_) {
    if (ops->rename(path_.c_str(), bak.c_str()) != 0) return failed("rotate to bak: ", errno);
    ops->reached(Step::Rotated);
  }
  if (ops->rename(tmp_.c_str(), path_.c_str()) != 0) {
    const int e = errno;
    if (rotate_) ops->rename(bak.c_str(), path_.c_str());
    return failed("rename: ", e);
  }
  ops->reached(Step::Renamed);
  fsync_parent(path_, *ops);
  ops->reached(Step::DirFlushed);
  return {};
}

Result<Replacement> prepare_vault_file(const fs::path& path, std::string_view bytes, FileOps& ops,
                                       const AlongsideFlush& alongside) {
  return Replacing::prepare(path, bytes, ops, false, alongside);
}

Result<Replacement> prepare_plain_file(const fs::path& path, std::string_view bytes, FileOps& ops,
                                       const AlongsideFlush& alongside) {
  return Replacing::prepare(path, bytes, ops, true, alongside);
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
  FileOps& ops = system_file_ops();
  const fs::path bak = bak_path(*path);
  // A dangling link counts as left-over too: removed, never followed.
  for (const fs::path& p : {candidate_path(*path), tmp_path(*path)}) {
    if (const int e = remove_stale_or_empty_folder(ops, p)) say_left(p, e);
  }
  struct stat st {};
  // Only an empty one goes; one with contents is reported below when the
  // vault is missing, and named by every save otherwise.
  if (ops.lstat(bak.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) (void)ops.rmdir(bak.c_str());
  if (entry_exists(*path) || ops.lstat(bak.c_str(), &st) != 0) return;
  // Only a regular file is ever put in the vault's place.
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "vault: failed to restore .bak after crash: %s\n", user_files::kNotAFile);
  } else if (ops.rename(bak.c_str(), path->c_str()) == 0) {
    std::fputs("vault: restored vault.kelvo from .bak\n", stderr);
    fsync_parent(*path);
  } else {
    std::fprintf(stderr, "vault: failed to restore .bak after crash: %s\n", std::strerror(errno));
  }
  std::fflush(stderr);
}

Result<void> delete_vault_files(const fs::path& vault) { return delete_vault_files(vault, system_file_ops()); }

Result<void> delete_vault_files(const fs::path& vault, FileOps& ops) {
  struct stat st {};
  if (ops.lstat(vault.c_str(), &st) == 0 && ops.unlink(vault.c_str()) != 0) return err("delete: " + cause(errno));
  int restorable = 0;
  for (const fs::path& p : {tmp_path(vault), bak_path(vault)}) {
    const int e = remove_stale(ops, p, st);
    if (!e) continue;
    say_left(p, e);
    if (p == bak_path(vault) && S_ISREG(st.st_mode)) restorable = e;
  }
  fsync_parent(vault, ops);
  // The next start would bring the deleted vault back from it.
  if (restorable) return err("delete: " + cause(restorable));
  return {};
}

Result<void> write_fresh_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return write_fresh_file(path, bytes, system_file_ops());
}

Result<void> write_fresh_file(const fs::path& path, std::span<const std::uint8_t> bytes, FileOps& ops) {
  // The candidate becomes the vault file: the same bound holds for it.
  if (auto r = check_vault_size(bytes.size()); !r) return r;
  if (auto r = refuse_folder(ops, path, ""); !r) return r;
  (void)remove_stale(ops, path);
  const int fd = ops.open(path.c_str(), kFreshSibling, 0600);
  if (fd < 0) return err(write_failure("", errno));
  int failed = write_all(ops, fd, bytes.data(), bytes.size()) ? 0 : errno;
  if (ops.close(fd) != 0 && !failed) failed = errno;
  if (failed) {
    // A partial copy would hold the disk until the next start.
    (void)ops.unlink(path.c_str());
    return err(write_failure("", failed));
  }
  return {};
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_whole_file(const fs::path& path) {
  return user_files::read_user_file(path, kMaxVaultFileBytes);
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace kelvo::vault
