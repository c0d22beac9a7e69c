#include "pdf_export/pdf_export.hpp"

#include "common/secret.hpp"
#include "common/user_files.hpp"

namespace kelvo::pdf_export {

Result<nlohmann::json> export_pdf_write(const shell::AppHandle& app, const std::string& path, shell::Bytes& bytes) {
  auto dir = app.app_data_dir();
  if (!dir) {
    wipe(bytes);
    return err("Couldn't write PDF: app_data_dir: " + dir.error());
  }
  user_files::Fault fault = user_files::Fault::None;
  auto written = user_files::write_user_file(*dir, path, bytes, &fault);
  wipe(bytes);
  if (fault == user_files::Fault::OwnFile) return err(written.error());
  if (!written) return err("Couldn't write PDF: " + written.error());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> export_pdf_seed_for_dialog(const std::string&, shell::Bytes& bytes) {
  wipe(bytes);
  return err("export_pdf_seed_for_dialog is iOS-only");
}

}  // namespace kelvo::pdf_export
