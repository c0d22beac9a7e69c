#pragma once
// Reading and writing files at paths a user or the page gave. Both refuse
// anything but a regular file, never follow a symbolic link at the path, never
// wait on a pipe or a device, and keep within a size bound; what is written
// ends with mode 0600.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "common/file_calls.hpp"
#include "common/result.hpp"

namespace kelvo::user_files {

// Well above the largest realistic vault file.
inline constexpr std::size_t kMaxFileBytes = 64u * 1024 * 1024;

// The failure texts that are not the system's own description.
inline constexpr char kNotAFile[] = "not a regular file";
inline constexpr char kTooLarge[] = "file too large";

enum class Fault { None, System, NotAFile, TooLarge };

// The whole file, at most `max_bytes` of it. Failure texts: the system's
// description, kNotAFile (a link, pipe, device...; a folder gives the system's
// "Is a directory") or kTooLarge. `fault`, when given, says which. On every
// path the storage that held the bytes is wiped before it is freed, except
// what the caller receives.
Result<std::string> read_user_file(const std::filesystem::path& path, std::size_t max_bytes,
                                   Fault* fault = nullptr);

// Writes `bytes` to a fresh file (0600) beside `path`, flushes it and renames
// it over `path`, so an existing file is replaced whole or not at all, then
// flushes the directory before answering. A link, pipe, device or folder at `path` is refused
// (kNotAFile, or the system's "Is a directory") without being opened. The
// same failure texts and faults as the reader; nothing is left behind on
// failure.
Result<void> write_user_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                             Fault* fault = nullptr, FileCalls& calls = system_file_calls());

}  // namespace kelvo::user_files
