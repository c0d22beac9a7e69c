#pragma once
// The per-application data directory and private file creation. Everything the
// program keeps there (the sealed vault, its backup, the icon cache) is for
// this user alone: directories are created 0700 and files 0600.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kelvo::shell {

// $XDG_DATA_HOME (else ~/.local/share) joined with the identifier.
kelvo::Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// Creates the directory and missing parents with mode 0700; an existing one is fine.
// Failure text: the operating system's description.
kelvo::Result<void> create_private_dir(const std::filesystem::path& dir);

// `name` inside the data directory `dir` (as AppHandle::app_data_dir answers
// it), the directory created 0700 first. Failure texts: "app_data_dir: ..."
// or "create dir: ...".
kelvo::Result<std::filesystem::path> private_data_file(const kelvo::Result<std::filesystem::path>& dir,
                                                       std::string_view name);

}  // namespace kelvo::shell
