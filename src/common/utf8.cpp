/*
 * Checks, repairs and encodes UTF-8. valid_utf8 steps over ASCII and hands every other lead byte
 * to utf8_sequence, whose 0 ends the check. append_lossy_utf8 does its own matching, since it
 * needs the length of a broken sequence's valid prefix. Both accept the same sequences, so a
 * change to one must be matched in the other.
 */
#include "common/utf8.hpp"

namespace kelvo {
namespace detail {

// Reads s[i] unchecked, so i must be below s.size().
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms and values past U+10FFFF: E0 80 80 decodes to 0, below 0x800. Two-byte
  // forms need no test, as leads C0 and C1 are already refused.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}

// Does not check cp: surrogates and values above 0x10FFFF are the caller's to exclude. U+20AC
// becomes E2 82 AC.
void append_utf8(SecretBytes& out, std::uint32_t cp) {
  std::uint8_t b[4];
  std::size_t n;
  if (cp < 0x80) {
    b[0] = static_cast<std::uint8_t>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<std::uint8_t>(0xC0 | (cp >> 6));
    b[1] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<std::uint8_t>(0xE0 | (cp >> 12));
    b[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<std::uint8_t>(0xF0 | (cp >> 18));
    b[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(b, n);
  wipe(b, sizeof b);
}

}  // namespace detail

using detail::utf8_sequence;

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      // Copied because s.data() + i may be unaligned; the mask tests the top bit of all eight
      // bytes, so byte order is irrelevant.
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_lossy_utf8(std::string& out, std::string_view in) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      // These bounds shut out overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF
      // (F4).
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid prefix of the sequence is replaced as one.
    std::size_t got = 1;
    // For E2 82 41 this stops at got = 2: one replacement covers both bytes, and 41 is then read
    // afresh as "A".
    while (got < len && i + got < in.size()) {
      const auto c = static_cast<unsigned char>(in[i + got]);
      if (got == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
      ++got;
    }
    if (got == len) {
      out.append(in.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += got;
  }
}

}  // namespace kelvo
