#include "common/base64.hpp"

#include <thread>
#include <vector>

namespace kelvo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct SymbolTable {
  std::int8_t v[256];
  constexpr SymbolTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
};
constexpr SymbolTable kSymbols;

int symbol_value(unsigned char c) { return kSymbols.v[c]; }

// 1 for a symbol of the alphabet, 0 for any other byte, without a table.
inline unsigned char in_alphabet(unsigned char c) {
  const auto below = [](unsigned char x, unsigned char n) { return static_cast<unsigned char>(x < n); };
  return static_cast<unsigned char>(below(static_cast<unsigned char>(c - 'A'), 26) |
                                    below(static_cast<unsigned char>(c - 'a'), 26) |
                                    below(static_cast<unsigned char>(c - '0'), 10) | (c == '+') | (c == '/'));
}

constexpr std::size_t kCheckBlock = 64;

bool block_in_alphabet(const unsigned char* p) {
  unsigned char all = 1;
  for (std::size_t k = 0; k < kCheckBlock; ++k) all &= in_alphabet(p[k]);
  return all != 0;
}

std::string invalid_symbol(unsigned char c, std::size_t at) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(at) + ".";
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out;
  base64_append(out, in);
  return out;
}

namespace {

// Whole groups of three bytes.
void encode_groups(const std::uint8_t* in, std::size_t groups, char* o) {
  for (std::size_t g = 0; g < groups; ++g, in += 3) {
    const std::uint32_t v = (in[0] << 16) | (in[1] << 8) | in[2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
}

// A vault's sealed bytes are megabytes: encoded in pieces on several threads.
constexpr std::size_t kParallelBytes = 512 * 1024;
constexpr std::size_t kThreads = 4;

}  // namespace

void base64_append(std::string& text, std::span<const std::uint8_t> in) {
  const std::size_t start = text.size();
  text.resize(start + (in.size() + 2) / 3 * 4, '=');
  char* o = text.data() + start;
  const std::size_t groups = in.size() / 3;
  if (in.size() < kParallelBytes) {
    encode_groups(in.data(), groups, o);
  } else {
    std::vector<std::thread> others;
    auto piece = [&](std::size_t k) {
      const std::size_t from = groups * k / kThreads, to = groups * (k + 1) / kThreads;
      encode_groups(in.data() + from * 3, to - from, o + from * 4);
    };
    for (std::size_t k = 1; k < kThreads; ++k) others.emplace_back(piece, k);
    piece(0);
    for (auto& t : others) t.join();
  }
  o += groups * 4;
  const std::size_t i = groups * 3;
  if (const std::size_t rest = in.size() - i; rest > 0) {
    const std::uint32_t v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    if (rest == 2) *o++ = kAlphabet[(v >> 6) & 63];
  }
}

namespace {

// The strict decoder, writing to `o` unless it is null; answers the decoded size.
Result<std::size_t> decode_into(std::string_view text, std::uint8_t* o) {
  const std::size_t n = text.size();
  std::size_t pad = 0;
  while (pad < n && text[n - 1 - pad] == '=') ++pad;
  const std::size_t data = n - pad;
  // The first symbol outside the alphabet, which the description names.
  auto first_invalid = [&]() -> Error {
    std::size_t i = 0;
    while (i < data && symbol_value(static_cast<unsigned char>(text[i])) >= 0) ++i;
    return err(invalid_symbol(text[i], i));
  };
  auto all_valid = [&] {
    for (std::size_t i = 0; i < data; ++i) {
      if (symbol_value(static_cast<unsigned char>(text[i])) < 0) return false;
    }
    return true;
  };
  if (pad > 2 || n % 4 != 0) {
    if (!all_valid()) return first_invalid();
    if (pad > 2) return err("Invalid padding");
    if (n % 4 == 1) return err("Invalid input length.");
    return err("Invalid padding");
  }
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  if (o) {
    // One pass: a symbol outside the alphabet is -1, which makes the OR of the four negative.
    for (; i + 4 <= data; i += 4) {
      const int a = kSymbols.v[in[i]], b = kSymbols.v[in[i + 1]], c = kSymbols.v[in[i + 2]], d = kSymbols.v[in[i + 3]];
      if ((a | b | c | d) < 0) return first_invalid();
      const std::uint32_t v = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                              (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
      *o++ = static_cast<std::uint8_t>(v >> 16);
      *o++ = static_cast<std::uint8_t>(v >> 8);
      *o++ = static_cast<std::uint8_t>(v);
    }
  } else {
    // Checking only: compares instead of table look-ups, a block at a time,
    // which the compiler turns into vector compares. One thread checks a
    // sealed vault's megabytes in well under a millisecond, with no waits
    // for others to be scheduled on a busy machine.
    const std::size_t groups = data / 4;
    const std::size_t blocks = groups * 4 / kCheckBlock;
    bool valid = true;
    for (std::size_t b = 0; b < blocks && valid; ++b) valid = block_in_alphabet(in + b * kCheckBlock);
    for (std::size_t k = blocks * kCheckBlock; k < groups * 4 && valid; ++k) valid = symbol_value(in[k]) >= 0;
    if (!valid) return first_invalid();
    i = groups * 4;
  }
  for (std::size_t k = i; k < data; ++k) {
    if (kSymbols.v[in[k]] < 0) return first_invalid();
  }
  if (const std::size_t rest = data - i; rest > 0) {
    // 2 symbols carry one byte and 4 spare bits, 3 carry two bytes and 2 spare bits.
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < rest; ++k) v = (v << 6) | static_cast<std::uint32_t>(kSymbols.v[in[i + k]]);
    const unsigned spare = rest == 2 ? 4 : 2;
    if ((v & ((1u << spare) - 1)) != 0) {
      return err("Invalid last symbol " + std::to_string(in[data - 1]) + ", offset " + std::to_string(data - 1) + ".");
    }
    v >>= spare;
    if (o && rest == 3) *o++ = static_cast<std::uint8_t>(v >> 8);
    if (o) *o++ = static_cast<std::uint8_t>(v);
  }
  return data * 6 / 8;
}

}  // namespace

Result<SecretBytes> base64_decode(std::string_view text) {
  // Sized only once the text is known to be whole groups.
  const std::size_t n = text.size();
  SecretBytes out(n % 4 == 0 ? n / 4 * 3 : 0);
  auto size = decode_into(text, n % 4 == 0 && n > 0 ? out.data() : nullptr);
  if (!size) return err(size.error());
  out.resize(*size);
  return out;
}

Result<std::size_t> base64_decoded_size(std::string_view text) { return decode_into(text, nullptr); }

}  // namespace kelvo
