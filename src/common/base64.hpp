#pragma once
// Strict standard base64, as the vault file stores its sealed bytes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace kelvo {

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// The same text, appended to `out`.
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);

// Strict: standard alphabet only, canonical padding, no stray bits in the last
// symbol, no white space. Failure text: the decoder's description.
Result<SecretBytes> base64_decode(std::string_view text);
// The same checks and the size the bytes would have, without decoding them.
Result<std::size_t> base64_decoded_size(std::string_view text);

}  // namespace kelvo
