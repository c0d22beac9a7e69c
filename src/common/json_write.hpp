#pragma once
// The compact JSON writer: the one form the vault file's plaintext takes.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace kelvo {

// Appends `s` as a JSON string (quotes and escapes included). Fails on invalid UTF-8.
Result<void> append_json_string(SecretBytes& out, std::string_view s);
Result<void> append_json_string(std::string& out, std::string_view s);

// Compact JSON (no white space), object keys in ascending byte order. Refuses
// a value nested deeper than kMaxJsonDepth. Failure text: the writer's description.
Result<void> write_json(const nlohmann::json& value, SecretBytes& out);

}  // namespace kelvo
