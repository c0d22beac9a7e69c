/*
 * Carries small files between paths the user chose and the page: reading yields a JSON object with
 * base64 data, writing takes raw bytes, and both keep to kMaxBytes.
 */
#include "key_file/key_file.hpp"

#include <filesystem>

#include "common/base64.hpp"
#include "common/secret.hpp"
#include "common/user_files.hpp"
#include "common/utf8.hpp"

namespace kelvo::key_file {
namespace {

std::string name_of(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == ".." || !valid_utf8(name)) return "imported-file";
  return name;
}

}  // namespace

Result<nlohmann::json> read_key_file(const std::string& path) {
  user_files::Fault fault = user_files::Fault::None;
  auto data = user_files::read_user_file(path, kMaxBytes, &fault);
  if (!data) {
    if (fault == user_files::Fault::NotAFile) return err("error.keyFile.notAFile");
    if (fault == user_files::Fault::TooLarge) return err("error.keyFile.tooLarge");
    return err("Couldn't read key file: " + data.error());
  }
  nlohmann::json reply = nlohmann::json::object();
  reply["name"] = name_of(path);
  reply["data"] = base64_encode({reinterpret_cast<const std::uint8_t*>(data->data()), data->size()});
  // The raw bytes are no longer needed once the encoded copy exists.
  wipe(*data);
  return reply;
}

Result<nlohmann::json> write_key_file(const shell::AppHandle& app, const std::string& path, shell::Bytes& bytes) {
  // Exactly 65536 bytes pass and 65537 are refused; this early return has to wipe the bytes
  // itself.
  if (bytes.size() > kMaxBytes) {
    wipe(bytes);
    return err("error.keyFile.tooLarge");
  }
  if (auto written = user_files::write_handed_bytes(app.app_data_dir(), path, bytes, "key file"); !written) {
    return err(written.error());
  }
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> key_file_seed_for_dialog(const std::string&, shell::Bytes& bytes) {
  wipe(bytes);
  return err("key_file_seed_for_dialog is iOS-only");
}

}  // namespace kelvo::key_file
