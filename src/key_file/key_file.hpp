#pragma once
// Files attached to environment-set entries, read from and written to paths
// the user chose.
#include <nlohmann/json.hpp>
#include <string>

#include "common/result.hpp"
#include "shell/bridge.hpp"

namespace kelvo::key_file {

inline constexpr std::size_t kMaxBytes = 64 * 1024;

// {"name", "data" (standard base64)}. "error.keyFile.notAFile",
// "error.keyFile.tooLarge", "Couldn't read key file: " + cause.
Result<nlohmann::json> read_key_file(const std::string& path);

// "error.keyFile.tooLarge", user_files::kOwnFile, "Couldn't write key file: " + cause.
// The bytes are wiped.
Result<nlohmann::json> write_key_file(const shell::AppHandle& app, const std::string& path, shell::Bytes& bytes);

// Only other platforms hand files to their own save dialog. The bytes are wiped.
Result<nlohmann::json> key_file_seed_for_dialog(const std::string& file_name, shell::Bytes& bytes);

}  // namespace kelvo::key_file
