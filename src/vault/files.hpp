#pragma once
// The vault file's place, its siblings, its crash-safe replacement and the
// start-up repair of an interrupted one.
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/file_calls.hpp"
#include "common/result.hpp"
#include "shell/bridge.hpp"

namespace kelvo::vault {

// The application data directory (created, 0700) joined with "vault.kelvo".
// "app_data_dir: " / "create dir: " + cause.
Result<std::filesystem::path> vault_path(const shell::AppHandle& app);

std::filesystem::path tmp_path(const std::filesystem::path& vault);        // vault.kelvo.tmp
std::filesystem::path bak_path(const std::filesystem::path& vault);        // vault.kelvo.bak
std::filesystem::path candidate_path(const std::filesystem::path& vault);  // vault.kelvo.candidate

// The largest vault file any writer puts in place. The vault's readers take
// files up to this size, so whatever is written here opens again.
inline constexpr std::size_t kMaxVaultFileBytes = 64u * 1024 * 1024;
// "error.vault.tooLarge|max=" + the bound in MiB.
std::string too_large_text();
Result<void> check_vault_size(std::size_t bytes);

// A failed write step: step + the system's description, then, for the causes
// the page explains, "|cause=" + noSpace (ENOSPC, EDQUOT, EFBIG) or readOnly
// (EROFS, EACCES, EPERM).
std::string write_failure(std::string_view step, int error);
// step + "Is a directory|cause=folder|path=" + the folder's path when a folder
// stands at `path`, which no replacement can move out of the way.
Result<void> refuse_folder(const std::filesystem::path& path, std::string_view step);

// Writes past the process's file-size limit then fail with EFBIG, reported
// like a full disk, instead of ending the process. Run once at start-up.
void let_file_size_limit_fail_writes();

// The points between the steps of a replacement, in order.
enum class Step { TmpOpened, TmpWritten, TmpFlushed, TmpClosed, Rotated, Renamed, DirFlushed };

// The system calls a replacement makes, so tests can fail or stop each one.
class FileOps : public FileCalls {
 public:
  virtual void reached(Step) {}
  virtual int rmdir(const char* path) { return ::rmdir(path); }
};
FileOps& system_file_ops();

// Refuses content over kMaxVaultFileBytes and a folder at the temporary or
// backup name before anything is written. Temporary sibling (0600), flush, current file to the backup, rename into
// place (the backup put back on failure), directory flush. The caller holds
// the VaultSession lock. "write tmp: ", "fsync tmp: ", "rotate to bak: ",
// "rename: " + cause. A failure leaves no temporary file behind.
Result<void> write_vault_file_atomic(const std::filesystem::path& path, std::string_view bytes);
Result<void> write_vault_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileOps& ops);

// The same replacement in two phases, so that a second file can be flushed
// while this one is and put in place only after it: prepare_* writes and
// flushes the temporary sibling; commit() rotates, renames and flushes the
// directory. Dropped or aborted before commit, it removes its temporary file
// and the files stay as they were; a failed commit removes it too.
class Replacement {
 public:
  Replacement(Replacement&& other) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  Replacement& operator=(Replacement&&) = delete;
  ~Replacement();

  // "rotate to bak: ", "rename: " + cause. Once only.
  Result<void> commit();
  void abort();

 private:
  friend struct Replacing;
  Replacement(FileOps& ops, std::filesystem::path path, bool rotate, bool plain);
  FileOps* ops_;  // none once committed or aborted
  std::filesystem::path path_, tmp_;
  bool rotate_, plain_;
};

// Run on the calling thread while the temporary file is flushed on another,
// once its every byte is written: `mtime` is the modification time the file
// keeps in place (none when it cannot be read).
using AlongsideFlush = std::function<void(std::optional<timespec> mtime)>;

// The vault's: as write_vault_file_atomic. `alongside`, when given, runs
// exactly once if this succeeds (and maybe when the flush fails).
Result<Replacement> prepare_vault_file(const std::filesystem::path& path, std::string_view bytes, FileOps& ops,
                                       const AlongsideFlush& alongside = {});
// Another file of the data directory, replaced whole through path + ".tmp":
// no backup, no folder check, failures the system's description alone
// ("write tmp: ", "fsync tmp: ", "rename: " + cause).
Result<Replacement> prepare_plain_file(const std::filesystem::path& path, std::string_view bytes, FileOps& ops,
                                       const AlongsideFlush& alongside = {});

// Flushes the directory holding `path`; every failure is ignored.
void fsync_parent(const std::filesystem::path& path);
void fsync_parent(const std::filesystem::path& path, FileOps& ops);

// Start-up repair, run only by the copy holding the instance lock: removes a
// stale candidate and temporary file (links included; a folder only when it is
// empty; what stays is named on standard error), an empty folder at the
// backup's name, and restores the vault
// from its backup when the vault file is missing and the backup is a regular
// file.
void clear_stale_candidate(const shell::AppHandle& app);

// Removes the vault file (a failure gives "delete: " + cause and touches
// nothing else), then its temporary file and backup, and flushes the
// directory. What cannot be removed is named on standard error; a regular
// backup that stays would come back at the next start, so that fails with
// "delete: " + cause.
Result<void> delete_vault_files(const std::filesystem::path& vault);
Result<void> delete_vault_files(const std::filesystem::path& vault, FileOps& ops);

// Creates a sibling of the vault anew (0600): a stale entry there, a link
// included, is removed first and never followed; a partly written file is
// removed on failure. Failure texts are too_large_text(), or the system's
// description with write_failure's cause (a folder in the way named).
Result<void> write_fresh_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Result<void> write_fresh_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, FileOps& ops);

// Small helpers; failure texts are the system's description.
bool entry_exists(const std::filesystem::path& path);  // follows symbolic links
// At most kMaxVaultFileBytes; "file too large", "not a regular file".
Result<std::string> read_whole_file(const std::filesystem::path& path);
// Same device and inode; false when either cannot be looked up.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kelvo::vault
