#include "favicon_cache/favicon_cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "shell/paths.hpp"

namespace kelvo::favicon_cache {

Result<std::filesystem::path> cache_path(const shell::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return err("app_data_dir: " + dir.error());
  if (auto r = shell::create_private_dir(*dir); !r) return err("create dir: " + r.error());
  return *dir / "favicons.json";
}

void delete_cache_file(const shell::AppHandle& app) {
  auto path = cache_path(app);
  if (!path) return;
  std::filesystem::path tmp = *path;
  tmp.replace_extension("json.tmp");
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0) ::unlink(path->c_str());
  if (::stat(tmp.c_str(), &st) == 0) ::unlink(tmp.c_str());
}

}  // namespace kelvo::favicon_cache
