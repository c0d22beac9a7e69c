#pragma once
// Byte and text codecs of the vault file: strict standard base64, UTF-8
// validation, and a JSON reader and compact writer that keep secret texts in
// wiping buffers.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace kelvo {

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict: standard alphabet only, canonical padding, no stray bits in the last
// symbol, no white space. Failure text: the decoder's description.
Result<SecretBytes> base64_decode(std::string_view text);

bool valid_utf8(std::string_view text);

// Appends `s` as a JSON string (quotes and escapes included). Fails on invalid UTF-8.
Result<void> append_json_string(SecretBytes& out, std::string_view s);
Result<void> append_json_string(std::string& out, std::string_view s);

// Compact JSON (no white space), object keys in ascending byte order.
// Failure text: the writer's description.
Result<void> write_json(const nlohmann::json& value, SecretBytes& out);

// Exactly one JSON value, optionally surrounded by white space. Object keys
// given twice keep the last value. Failure text: the fault and its position.
Result<nlohmann::json> parse_json(std::string_view text);

}  // namespace kelvo
