#pragma once
// The inner loops the JSON reader, writer and scanner share: runs of bytes a
// JSON string carries as they are, eight at a time where it can.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kelvo::detail {

// Bytes that a JSON string can carry as they are.
inline bool plain_json_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Nonzero when some byte of w is zero (exact for the first one; later ones may be false alarms).
constexpr std::uint64_t has_zero(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// Nonzero when some byte of w may need a closer look inside a string.
inline std::uint64_t string_stop(std::uint64_t w) {
  return (w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs) | has_zero(w ^ (0x22 * kOnes)) |
         has_zero(w ^ (0x5C * kOnes));
}

// The end of the run of plain bytes starting at i, eight at a time where it can.
inline std::size_t plain_run_end(std::string_view s, std::size_t i) {
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (string_stop(w)) break;
    i += 8;
  }
  while (i < s.size() && plain_json_byte(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

inline bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace kelvo::detail
