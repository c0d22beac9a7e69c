/*
 * Keeps the icon map in one JSON file. cache_set and cache_retain take the cache lock through
 * Held, read the whole map, change it in memory and hand it to write_cache, which fills a
 * temporary file and renames it over the old one. cache_load takes no lock: the rename swaps the
 * file in one step, so a reader gets the old text or the new one, not a mixture. After an
 * exception has poisoned the lock, set, retain and clear are refused while loading still works.
 */
#include "favicon_cache/favicon_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <set>

#include "common/json_read.hpp"
#include "common/user_files.hpp"
#include "shell/paths.hpp"

namespace kelvo::favicon_cache {

namespace {

// Holds the cache lock for one command; a command that leaves by an
// exception marks it poisoned, as the file may be half rewritten.
class Held {
 public:
  static Result<std::unique_ptr<Held>> take(CacheLock lock) {
    // The constructor takes the mutex, so the flag is read only while it is held; on a refusal
    // `held` goes out of scope and releases it. A pointer is used because a lock_guard cannot be
    // moved.
    auto held = std::unique_ptr<Held>(new Held(lock));
    if (lock.poisoned) return err(kPoisoned);
    return held;
  }
  ~Held() {
    // Compared with the count at the start and not with zero, so a command run during another
    // exception's unwinding is not taken for a failed one. The flag is set before guard_ is
    // destroyed, thus still under the mutex.
    if (std::uncaught_exceptions() > exceptions_) lock_.poisoned = true;
  }

 private:
  explicit Held(CacheLock lock) : lock_(lock), guard_(lock.mu), exceptions_(std::uncaught_exceptions()) {}
  CacheLock lock_;
  std::lock_guard<std::mutex> guard_;
  int exceptions_;
};

std::string trim(const std::string& s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

Result<std::filesystem::path> cache_path(const shell::AppHandle& app) {
  return shell::private_data_file(app.app_data_dir(), "favicons.json");
}

std::filesystem::path temp_path(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  // "favicons.json" becomes "favicons.json.tmp" in the same directory, which keeps the later
  // rename within one file system.
  tmp.replace_extension("json.tmp");
  return tmp;
}

IconMap read_cache(const std::filesystem::path& path) {
  auto text = user_files::read_user_file(path, user_files::kMaxFileBytes);
  if (!text) return {};
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return {};
  auto version = doc->find("version");
  auto domains = doc->find("domains");
  if (version == doc->end() || domains == doc->end()) return {};
  // The type is tested before the value is fetched, as get would throw on a string; 1.0 and -1 are
  // refused too.
  if (!version->is_number_unsigned() || version->get<std::uint64_t>() != 1 || !domains->is_object()) return {};
  IconMap out;
  for (auto it = domains->begin(); it != domains->end(); ++it) {
    // One value of the wrong type discards the whole map, not just that entry.
    if (!it.value().is_string()) return {};
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

Result<void> write_cache(const std::filesystem::path& path, const IconMap& map, FileCalls& calls) {
  std::string text;
  // dump throws on text that is not valid UTF-8. It runs before any file is touched, so such a
  // failure leaves the old cache in place.
  try {
    text = "{\"version\":1,\"domains\":" + nlohmann::json(map).dump() + "}";
  } catch (const std::exception& e) {
    return err(std::string("serialize: ") + e.what());
  }
  const std::filesystem::path tmp = temp_path(path);
  // A fresh file each time, so it is ours and 0600 whatever was left there.
  (void)calls.unlink(tmp.c_str());
  int fd = calls.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return err(std::string("write tmp: ") + std::strerror(errno));
  const bool written = write_all(calls, fd, text.data(), text.size());
  // Saved at once, because close may overwrite errno before the write's failure is reported.
  const int write_errno = errno;
  // close can report a delayed write error, so it is checked before the rename lets the new file
  // replace the old one.
  if (calls.close(fd) != 0 && written) return err(std::string("write tmp: ") + std::strerror(errno));
  if (!written) return err(std::string("write tmp: ") + std::strerror(write_errno));
  if (calls.rename(tmp.c_str(), path.c_str()) != 0) return err(std::string("rename: ") + std::strerror(errno));
  return {};
}

void delete_cache_file(const shell::AppHandle& app) {
  auto path = cache_path(app);
  if (!path) return;
  const std::filesystem::path tmp = temp_path(*path);
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link whose target is gone is removed as well.
  if (::lstat(path->c_str(), &st) == 0) ::unlink(path->c_str());
  if (::lstat(tmp.c_str(), &st) == 0) ::unlink(tmp.c_str());
}

Result<IconMap> cache_load(const shell::AppHandle& app) {
  auto path = cache_path(app);
  if (!path) return err(path.error());
  return read_cache(*path);
}

Result<void> cache_set(const shell::AppHandle& app, CacheLock lock, const std::string& domain,
                       const std::string& data_url, FileCalls& calls) {
  const std::string host = trim(domain);
  if (host.empty()) return {};
  auto path = cache_path(app);
  if (!path) return err(path.error());
  auto held = Held::take(lock);
  if (!held) return err(held.error());
  IconMap map = read_cache(*path);
  map[host] = data_url;
  return write_cache(*path, map, calls);
}

Result<void> cache_retain(const shell::AppHandle& app, CacheLock lock, const std::vector<std::string>& domains,
                          FileCalls& calls) {
  auto path = cache_path(app);
  if (!path) return err(path.error());
  auto held = Held::take(lock);
  if (!held) return err(held.error());
  IconMap map = read_cache(*path);
  if (map.empty()) return {};
  const std::set<std::string> keep(domains.begin(), domains.end());
  const std::size_t before = map.size();
  // Names are compared exactly. cache_set stores them trimmed, so `domains` must hold that form.
  std::erase_if(map, [&](const auto& member) { return !keep.contains(member.first); });
  // The file is rewritten only when something went: with a and b stored, keeping a and c writes
  // one entry, while keeping a, b and c writes nothing.
  if (map.size() == before) return {};
  return write_cache(*path, map, calls);
}

Result<void> cache_clear(const shell::AppHandle& app, CacheLock lock) {
  auto held = Held::take(lock);
  if (!held) return err(held.error());
  delete_cache_file(app);
  return {};
}

}  // namespace kelvo::favicon_cache
