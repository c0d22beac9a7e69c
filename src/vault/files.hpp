#pragma once
// The vault file's place, its siblings, its crash-safe replacement and the
// start-up repair of an interrupted one.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/bridge.hpp"

namespace kelvo::vault {

// The application data directory (created, 0700) joined with "vault.kelvo".
// "app_data_dir: " / "create dir: " + cause.
Result<std::filesystem::path> vault_path(const shell::AppHandle& app);

std::filesystem::path tmp_path(const std::filesystem::path& vault);        // vault.kelvo.tmp
std::filesystem::path bak_path(const std::filesystem::path& vault);        // vault.kelvo.bak
std::filesystem::path candidate_path(const std::filesystem::path& vault);  // vault.kelvo.candidate

// The points between the steps of a replacement, in order.
enum class Step { TmpOpened, TmpWritten, TmpFlushed, TmpClosed, Rotated, Renamed, DirFlushed };

// The system calls a replacement makes, so tests can fail or stop each one.
// Each returns what the system call returns and leaves errno set on failure.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* p, std::size_t n);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int stat(const char* path, struct stat* st);
  virtual void reached(Step) {}
};
FileOps& system_file_ops();

// Temporary sibling (0600), flush, current file to the backup, rename into
// place (the backup put back on failure), directory flush. The caller holds
// the VaultSession lock. "write tmp: ", "fsync tmp: ", "rotate to bak: ",
// "rename: " + cause.
Result<void> write_vault_file_atomic(const std::filesystem::path& path, std::string_view bytes);
Result<void> write_vault_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileOps& ops);

// Flushes the directory holding `path`; every failure is ignored.
void fsync_parent(const std::filesystem::path& path);
void fsync_parent(const std::filesystem::path& path, FileOps& ops);

// Start-up repair, run only by the copy holding the instance lock: removes a
// stale candidate and temporary file, and restores the vault from its backup
// when the vault file is missing.
void clear_stale_candidate(const shell::AppHandle& app);

// Small helpers; failure texts are the system's description.
bool entry_exists(const std::filesystem::path& path);  // follows symbolic links
Result<std::string> read_whole_file(const std::filesystem::path& path);
// Creates (0600) or truncates, then writes everything.
Result<void> write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Copies the bytes of `from` into `to`, created 0600 or truncated.
Result<void> copy_private_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Same device and inode; false when either cannot be looked up.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kelvo::vault
