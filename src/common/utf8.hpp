#pragma once
// UTF-8 validation and repair, and the pieces the JSON reader and writer share.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/secret.hpp"

namespace kelvo {

bool valid_utf8(std::string_view text);

// Appends `in` to `out` with each maximal ill-formed subpart of UTF-8 replaced
// by one U+FFFD (Unicode's recommended practice). Reserving is the caller's:
// a caller whose text is secret reserves three times `in` up front, the worst
// case, so no reallocation frees a copy unwiped.
void append_lossy_utf8(std::string& out, std::string_view in);

// The value of one hex digit of either case, or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace detail {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t utf8_sequence(std::string_view s, std::size_t i);
// Appends one code point, encoded; the staging bytes are wiped.
void append_utf8(SecretBytes& out, std::uint32_t cp);

}  // namespace detail
}  // namespace kelvo
