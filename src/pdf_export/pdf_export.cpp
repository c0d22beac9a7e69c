#include "pdf_export/pdf_export.hpp"

#include "common/secret.hpp"
#include "common/user_files.hpp"

namespace kelvo::pdf_export {

Result<nlohmann::json> export_pdf_write(const std::string& path, shell::Bytes& bytes) {
  auto written = user_files::write_user_file(path, bytes);
  wipe(bytes);
  if (!written) return err("Couldn't write PDF: " + written.error());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> export_pdf_seed_for_dialog(const std::string&, shell::Bytes& bytes) {
  wipe(bytes);
  return err("export_pdf_seed_for_dialog is iOS-only");
}

}  // namespace kelvo::pdf_export
