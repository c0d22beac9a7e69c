#pragma once
// The icon cache file favicons.json in the application data directory.
#include <filesystem>

#include "common/result.hpp"
#include "shell/bridge.hpp"

namespace kelvo::favicon_cache {

// "app_data_dir: " / "create dir: " + cause.
Result<std::filesystem::path> cache_path(const shell::AppHandle& app);

// Removes favicons.json and its temporary sibling; best effort, never fails.
void delete_cache_file(const shell::AppHandle& app);

}  // namespace kelvo::favicon_cache
