#pragma once
// The icon cache file favicons.json in the application data directory: host
// names to icon data URLs, plain JSON, rewritten whole through a temporary
// sibling.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/file_calls.hpp"
#include "common/result.hpp"
#include "shell/bridge.hpp"

namespace kelvo::favicon_cache {

using IconMap = std::map<std::string, std::string>;

inline constexpr char kPoisoned[] = "favicon cache lock poisoned";

// The lock serialising every read-modify-write of the file; marked poisoned
// when a command was cut short while holding it.
struct CacheLock {
  std::mutex& mu;
  bool& poisoned;
};

// "app_data_dir: " / "create dir: " + cause.
Result<std::filesystem::path> cache_path(const shell::AppHandle& app);

// favicons.json.tmp beside `path`.
std::filesystem::path temp_path(const std::filesystem::path& path);

// The map the file holds; empty for a missing, unreadable or malformed file,
// or one whose version is not 1. Never fails.
IconMap read_cache(const std::filesystem::path& path);

// {"version":1,"domains":{...}} written to the temporary sibling (0600), then
// renamed over `path`. Failures: "serialize: ", "write tmp: ", "rename: " + cause.
Result<void> write_cache(const std::filesystem::path& path, const IconMap& map, FileCalls& calls = system_file_calls());

// Removes favicons.json and its temporary sibling; best effort, never fails.
void delete_cache_file(const shell::AppHandle& app);

// The four commands' bodies.
Result<IconMap> cache_load(const shell::AppHandle& app);
Result<void> cache_set(const shell::AppHandle& app, CacheLock lock, const std::string& domain,
                       const std::string& data_url, FileCalls& calls = system_file_calls());
Result<void> cache_retain(const shell::AppHandle& app, CacheLock lock, const std::vector<std::string>& domains,
                          FileCalls& calls = system_file_calls());
Result<void> cache_clear(const shell::AppHandle& app, CacheLock lock);

}  // namespace kelvo::favicon_cache
