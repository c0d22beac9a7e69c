#pragma once
// Reading and writing files at paths a user or the page gave. Both refuse
// anything but a regular file and a path holding a NUL, never follow a
// symbolic link at the path, never wait on a pipe or a device, and keep within
// a size bound; what is written ends with mode 0600.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_calls.hpp"
#include "common/result.hpp"

namespace kelvo::user_files {

// Well above the largest realistic vault file.
inline constexpr std::size_t kMaxFileBytes = 64u * 1024 * 1024;

// The failure texts that are not the system's own description.
inline constexpr char kNotAFile[] = "not a regular file";
inline constexpr char kTooLarge[] = "file too large";
inline constexpr char kNulInPath[] = "the path holds a NUL character";
// The page's key for a refused write over one of the program's own files.
inline constexpr char kOwnFile[] = "error.userFile.ownFile";

enum class Fault { None, System, NotAFile, TooLarge, OwnFile };

// The files the program keeps for itself in its data directory: the vault
// and its siblings, the instance lock, the sync record and the icon cache,
// with their temporary files.
inline constexpr const char* kOwnFileNames[] = {
    "vault.kelvo",      "vault.kelvo.bak",      "vault.kelvo.tmp", "vault.kelvo.candidate", "vault.kelvo.lock",
    "sync_config.json", "sync_config.json.tmp", "favicons.json",   "favicons.json.tmp",
};

// Whether `path` names one of those files in `data_dir`. The folder is
// compared by what opening it gives (device and inode), so "..", doubled
// slashes and links to the folder are no way around it; the last component by
// its name.
bool is_own_file(const std::filesystem::path& path, const std::filesystem::path& data_dir);

// The whole file, at most `max_bytes` of it. Failure texts: the system's
// description, kNotAFile (a link, pipe, device...; a folder gives the system's
// "Is a directory") or kTooLarge. `fault`, when given, says which. On every
// path the storage that held the bytes is wiped before it is freed, except
// what the caller receives.
Result<std::string> read_user_file(const std::filesystem::path& path, std::size_t max_bytes, Fault* fault = nullptr);

// Writes `bytes` to a fresh file (0600) beside `path`, flushes it and renames
// it over `path`, so an existing file is replaced whole or not at all, then
// flushes the directory before answering. A link, pipe, device or folder at `path` is refused
// (kNotAFile, or the system's "Is a directory") without being opened, and so
// is one of the program's own files in `data_dir` (kOwnFile): replacing the
// vault would lose it, replacing the lock file would let a second copy in.
// The same failure texts and faults as the reader; nothing is left behind on
// failure.
Result<void> write_user_file(const std::filesystem::path& data_dir, const std::filesystem::path& path,
                             std::span<const std::uint8_t> bytes, Fault* fault = nullptr,
                             FileCalls& calls = system_file_calls());

// The page's export writers: `bytes` (a key file, a PDF) goes to `path` as
// write_user_file puts it, and is wiped whatever the outcome. A failure reads
// "Couldn't write <what>: ...", except kOwnFile, which the page translates.
Result<void> write_handed_bytes(const Result<std::filesystem::path>& data_dir, const std::filesystem::path& path,
                                std::vector<std::uint8_t>& bytes, std::string_view what);

}  // namespace kelvo::user_files
