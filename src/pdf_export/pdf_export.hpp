#pragma once
// Writing the PDF listing the page built to the path the user chose.
#include <nlohmann/json.hpp>
#include <string>

#include "common/result.hpp"
#include "shell/bridge.hpp"

namespace kelvo::pdf_export {

// The listing holds passwords in plain text: 0600, also over an existing file.
// user_files::kOwnFile, "Couldn't write PDF: " + cause. The bytes are wiped.
Result<nlohmann::json> export_pdf_write(const shell::AppHandle& app, const std::string& path, shell::Bytes& bytes);

// Only other platforms hand files to their own save dialog. The bytes are wiped.
Result<nlohmann::json> export_pdf_seed_for_dialog(const std::string& file_name, shell::Bytes& bytes);

}  // namespace kelvo::pdf_export
