#pragma once
// The inner loops the JSON reader, writer and scanner share: runs of bytes a
// JSON string carries as they are, eight at a time where it can.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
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

// The end of the run of plain bytes starting at i, sixteen or eight at a time
// where it can. A vault's strings are short: the run ends inside the first
// block, so the block says where instead of the bytes being looked at again.
inline std::size_t plain_run_end(std::string_view s, std::size_t i) {
  const char* d = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    // Compared as signed bytes, 0x80 and above fall below 0x20 with the control characters.
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    if (const int m = _mm_movemask_epi8(stop))
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, d + i, 8);
    if (const std::uint64_t m = string_stop(w)) {
      // The lowest flag is exact; in memory order only on a little-endian machine.
      if constexpr (std::endian::native == std::endian::little)
        return i + static_cast<std::size_t>(__builtin_ctzll(m)) / 8;
      break;
    }
    i += 8;
  }
  while (i < n && plain_json_byte(static_cast<unsigned char>(d[i]))) ++i;
  return i;
}

inline bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace kelvo::detail
