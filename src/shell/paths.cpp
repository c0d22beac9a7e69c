/*
 * Finds where an application's data lives and makes sure the directory exists before a file path
 * in it is handed out. private_data_file takes the result of app_data_dir unchecked, passes on its
 * error, runs create_private_dir and then joins the name, leaving the file itself to the caller.
 */
#include "shell/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelvo::shell {

kelvo::Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  std::filesystem::path base;
  // An empty or relative value is passed over; HOME comes next, then the password database.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && x[0] == '/') {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) home = pw->pw_dir;
    }
    if (!home || !*home) return kelvo::err("no home directory found for the current user");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / std::string(identifier);
}

kelvo::Result<void> create_private_dir(const std::filesystem::path& dir) {
  // Almost always there already: one look instead of a failed mkdir per part.
  if (struct stat st{}; ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // The root only seeds `partial`, and a trailing slash yields an empty last part.
    if (part == "/" || part.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int e = errno;
    // Another process may have made it meanwhile, so only something other than a directory fails,
    // reported as ENOTDIR.
    if (e == EEXIST) {
      struct stat st {};
      if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return kelvo::err(std::string(std::strerror(ENOTDIR)) + " (" + partial.string() + ")");
    }
    return kelvo::err(std::string(std::strerror(e)) + " (" + partial.string() + ")");
  }
  return {};
}

kelvo::Result<std::filesystem::path> private_data_file(const kelvo::Result<std::filesystem::path>& dir,
                                                       std::string_view name) {
  if (!dir) return kelvo::err("app_data_dir: " + dir.error());
  if (auto made = create_private_dir(dir.value()); !made) return kelvo::err("create dir: " + made.error());
  return dir.value() / std::string(name);
}

}  // namespace kelvo::shell
