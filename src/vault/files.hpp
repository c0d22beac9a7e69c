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

// The points between the steps of a replacement, in order.
enum class Step { TmpOpened, TmpWritten, TmpFlushed, TmpClosed, Rotated, Renamed, DirFlushed };

// The system calls a replacement makes, so tests can fail or stop each one.
class FileOps : public FileCalls {
 public:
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
// stale candidate and temporary file (whatever they are but folders, links
// included; what stays is named on standard error), and restores the vault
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
// removed on failure. Failure texts are the system's description.
Result<void> write_fresh_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Result<void> write_fresh_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, FileOps& ops);

// Small helpers; failure texts are the system's description.
bool entry_exists(const std::filesystem::path& path);  // follows symbolic links
// At most user_files::kMaxFileBytes; "file too large", "not a regular file".
Result<std::string> read_whole_file(const std::filesystem::path& path);
// Same device and inode; false when either cannot be looked up.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kelvo::vault
