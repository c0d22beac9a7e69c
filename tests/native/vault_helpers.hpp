#pragma once
// Shared pieces of the vault tests: a private data directory per test, small
// file helpers and a vault opened the way the page does it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "process.hpp"

namespace test {

// XDG_DATA_HOME pointed at a fresh directory for the life of the object, then
// put back as it was (also when a test pointed it elsewhere meanwhile).
class TempDataDir {
 public:
  TempDataDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-vault-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    env_.set("XDG_DATA_HOME", root_.string());
  }
  ~TempDataDir() {
    env_.restore();
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path app_dir() const { return root_ / "com.kelvosecuritymanager.vaultapp"; }
  std::filesystem::path vault() const { return app_dir() / "vault.kelvo"; }
  std::filesystem::path sibling(const char* suffix) const { return app_dir() / (std::string("vault.kelvo") + suffix); }

 private:
  std::filesystem::path root_;
  EnvGuard env_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace test
