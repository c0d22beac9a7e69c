#include "key_file/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/codec.hpp"
#include "vault/files.hpp"
#include "vault/secret.hpp"

namespace kelvo::key_file {
namespace {

std::string read_failure(int e) { return std::string("Couldn't read key file: ") + std::strerror(e); }

std::string name_of(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == ".." || !valid_utf8(name)) return "imported-file";
  return name;
}

}  // namespace

Result<nlohmann::json> read_key_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(read_failure(errno));
  if (!S_ISREG(st.st_mode)) return err("error.keyFile.notAFile");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxBytes) return err("error.keyFile.tooLarge");

  // Without blocking, and checked again on the descriptor: the path may have
  // been swapped for a pipe since the look-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return err(read_failure(errno));
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return err(read_failure(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err("error.keyFile.notAFile");
  }
  vault::SecretBytes data(kMaxBytes + 1);
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return err(read_failure(e));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > kMaxBytes) return err("error.keyFile.tooLarge");
  nlohmann::json reply = nlohmann::json::object();
  reply["name"] = name_of(path);
  reply["data"] = base64_encode({data.data(), got});
  return reply;
}

Result<nlohmann::json> write_key_file(const std::string& path, shell::Bytes& bytes) {
  if (bytes.size() > kMaxBytes) {
    vault::wipe(bytes);
    return err("error.keyFile.tooLarge");
  }
  auto written = vault::write_private_file(path, bytes);
  vault::wipe(bytes);
  if (!written) return err("Couldn't write key file: " + written.error());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> key_file_seed_for_dialog(const std::string&, shell::Bytes& bytes) {
  vault::wipe(bytes);
  return err("key_file_seed_for_dialog is iOS-only");
}

}  // namespace kelvo::key_file
