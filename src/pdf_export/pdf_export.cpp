/*
 * Writes the handed PDF bytes to the given path and answers null or the writer's error; the dialog
 * variant just wipes its bytes and refuses.
 */
#include "pdf_export/pdf_export.hpp"

#include "common/secret.hpp"
#include "common/user_files.hpp"

namespace kelvo::pdf_export {

Result<nlohmann::json> export_pdf_write(const shell::AppHandle& app, const std::string& path, shell::Bytes& bytes) {
  if (auto written = user_files::write_handed_bytes(app.app_data_dir(), path, bytes, "PDF"); !written) {
    return err(written.error());
  }
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> export_pdf_seed_for_dialog(const std::string&, shell::Bytes& bytes) {
  wipe(bytes);
  return err("export_pdf_seed_for_dialog is iOS-only");
}

}  // namespace kelvo::pdf_export
