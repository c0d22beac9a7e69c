/*
 * Encodes and strictly decodes base64, checks and repairs UTF-8, and reads, writes and checks
 * JSON. The JSON side has a recursive writer, a recursive reader that builds a tree, and a scanner
 * that builds none, keeps its own stack and can also tell whether a text is byte for byte what the
 * writer would print. Reader and scanner report a fault by throwing JsonFault, which parse_json
 * and scan_json turn into an error result. All three share one notion of the bytes a string holds
 * unescaped, so a change to it reaches each of them.
 */
#include "common/codec.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/json_reader.hpp"

namespace kelvo {
namespace {

// The position of a symbol is its 6-bit value, so the order matters to the encoder and to the
// reverse table below.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The reverse of kAlphabet, built at compile time: byte to 6-bit value, -1 for the rest. "=" is -1
// too, so padding in the middle of a text counts as an invalid symbol.
struct SymbolTable {
  std::int8_t v[256];
  constexpr SymbolTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
};
constexpr SymbolTable kSymbols;

int symbol_value(unsigned char c) { return kSymbols.v[c]; }

// Bytes that a JSON string can carry as they are.
bool plain_json_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Nonzero when some byte of w is zero (exact for the first one; later ones may be false alarms).
constexpr std::uint64_t has_zero(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// Nonzero when some byte of w may need a closer look inside a string.
inline std::uint64_t string_stop(std::uint64_t w) {
  // The four terms catch bytes from 0x80 up, bytes below 0x20, the quote (0x22) and the backslash
  // (0x5C): exactly what plain_json_byte refuses, and the two must stay in step. A borrow can only
  // start at a byte that truly matches, so the word as a whole is never stopped for nothing.
  return (w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs) | has_zero(w ^ (0x22 * kOnes)) | has_zero(w ^ (0x5C * kOnes));
}

// The end of the run of plain bytes starting at i, eight at a time where it can.
std::size_t plain_run_end(std::string_view s, std::size_t i) {
  // The word loop only tells that a stop lies within the next eight bytes; the byte loop after it
  // finds which one, and also covers a tail shorter than eight.
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (string_stop(w)) break;
    i += 8;
  }
  while (i < s.size() && plain_json_byte(static_cast<unsigned char>(s[i]))) ++i;
  // Equals s.size() when no stop was found, so callers must compare before reading s[i].
  return i;
}

std::string invalid_symbol(unsigned char c, std::size_t at) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(at) + ".";
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // The caller makes sure that i is inside s.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  // Lead bytes 0xC0 and 0xC1 are left out, since they could only spell ASCII in two bytes; 0x80 to
  // 0xBF are continuation bytes and cannot lead.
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
  // A sequence cut off by the end of the text is invalid, and this test keeps the loop below
  // within s.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms and values past U+10FFFF. E0 80 80, for example, has the right bit
  // pattern but gives cp 0, which needs one byte and not three.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  // UTF-16 surrogates are no characters of their own, so UTF-8 may not carry them.
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}

// Expects a code point up to 0x10FFFF that is no surrogate; read_string rules those out before it
// calls. U+20AC takes the three-byte branch and becomes E2 82 AC.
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
  // The character may belong to a secret, so its copy on the stack goes as well.
  wipe(b, sizeof b);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out;
  base64_append(out, in);
  return out;
}

// `in` must not point into `text`: the resize may move the string's storage while the input is
// still to be read.
void base64_append(std::string& text, std::span<const std::uint8_t> in) {
  const std::size_t start = text.size();
  // Sized once and filled with "=", so the padding is already in place and only symbols are
  // written over it. The single byte 0x4D gets four characters, of which two are overwritten:
  // "TQ==".
  text.resize(start + (in.size() + 2) / 3 * 4, '=');
  char* o = text.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One or two bytes left over give two or three symbols; the missing low bits count as zero,
  // which is what the decoder insists on.
  if (const std::size_t rest = in.size() - i; rest > 0) {
    const std::uint32_t v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    if (rest == 2) *o++ = kAlphabet[(v >> 6) & 63];
  }
}

// Failures are looked for in a fixed order: a foreign symbol first, then the padding and length,
// then stray bits in the last symbol. Empty text decodes to no bytes.
Result<SecretBytes> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t pad = 0;
  while (pad < n && text[n - 1 - pad] == '=') ++pad;
  // The symbols before the trailing run of "="; from here on, offsets below `data` are the ones
  // that must be in the alphabet.
  const std::size_t data = n - pad;
  // The first symbol outside the alphabet, which the description names.
  auto first_invalid = [&]() -> Error {
    // Call it only when some symbol before `data` is known to be invalid; otherwise the search
    // would end at `data` itself and name a byte that is not at fault.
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
  // Anything that is not whole groups of four with at most two "=" ends here. "QQ" gives "Invalid
  // padding", five plain symbols give "Invalid input length.", and a foreign symbol is named ahead
  // of both.
  if (pad > 2 || n % 4 != 0) {
    if (!all_valid()) return first_invalid();
    if (pad > 2) return err("Invalid padding");
    if (n % 4 == 1) return err("Invalid input length.");
    return err("Invalid padding");
  }
  // With whole groups and at most two "=", data % 4 is 0, 2 or 3, so the size is exact: 2 symbols
  // give 1 byte, 3 give 2 and 4 give 3.
  SecretBytes out(data * 6 / 8);
  std::uint8_t* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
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
  // The two or three symbols after the last full group. They must be checked before they are
  // shifted together, as a -1 would set every bit of the value.
  for (std::size_t k = i; k < data; ++k) {
    if (kSymbols.v[in[k]] < 0) return first_invalid();
  }
  if (const std::size_t rest = data - i; rest > 0) {
    // 2 symbols carry one byte and 4 spare bits, 3 carry two bytes and 2 spare bits.
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < rest; ++k) v = (v << 6) | static_cast<std::uint32_t>(kSymbols.v[in[i + k]]);
    const unsigned spare = rest == 2 ? 4 : 2;
    // The spare bits must be zero, so that each byte string has just one accepted text. "TQ=="
    // passes; in "TR==" the R is 17, whose low four bits are 0001, and the text is refused with
    // symbol 82 at offset 1.
    if ((v & ((1u << spare) - 1)) != 0) {
      return err("Invalid last symbol " + std::to_string(in[data - 1]) + ", offset " + std::to_string(data - 1) + ".");
    }
    v >>= spare;
    if (rest == 3) *o++ = static_cast<std::uint8_t>(v >> 8);
    *o++ = static_cast<std::uint8_t>(v);
  }
  return out;
}

// Accepts every well-formed sequence, control characters and NUL included; empty text is valid.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // No high bit set means eight ASCII bytes. Otherwise just one character is handled below,
      // and the word test gets another try at the next offset.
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

// Copies well-formed text as it is and puts U+FFFD for what is not. It cannot fail, and it
// appends, so what `out` already holds stays.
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
      // The second byte carries the limits that utf8_sequence tests on the finished value: after
      // E0 and F0 the low end shuts out overlong forms, after ED the high end shuts out
      // surrogates, and after F4 it shuts out values past U+10FFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      // No sequence starts with this byte: a stray continuation byte, C0, C1, or F5 and above. It
      // is replaced alone and the search goes on at the next byte.
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid prefix of the sequence is replaced as one.
    std::size_t got = 1;
    // Stops at the first byte that cannot continue the sequence and leaves it for the next round.
    // E2 82 41 gives one replacement for the first two bytes and then a plain "A"; F0 80 gives
    // two, since 80 is not allowed after F0.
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

namespace {

// One name for both kinds of output, so that append_json_text is written once.
void put(SecretBytes& out, const char* p, std::size_t n) { out.append(p, n); }
void put(std::string& out, const char* p, std::size_t n) { out.append(p, n); }

// Writes `s` as a quoted JSON string: runs of plain bytes are copied whole, valid non-ASCII
// characters go out as they are, and only the quote, the backslash and control characters are
// escaped. When it fails, `out` keeps the opening quote and whatever came before the bad byte, so
// the caller has to drop it.
template <class Out>
Result<void> append_json_text(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  put(out, "\"", 1);
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = i;
    i = plain_run_end(s, i);
    put(out, s.data() + run, i - run);
    if (i == n) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence(s, i);
      // Names the offset only, so the text itself does not get into the message.
      if (len == 0) return err("invalid UTF-8 in a text at byte " + std::to_string(i));
      put(out, s.data() + i, len);
      i += len;
      continue;
    }
    switch (c) {
      case '"': put(out, "\\\"", sizeof "\\\"" - 1); break;
      case '\\': put(out, "\\\\", sizeof "\\\\" - 1); break;
      case '\b': put(out, "\\b", sizeof "\\b" - 1); break;
      case '\f': put(out, "\\f", sizeof "\\f" - 1); break;
      case '\n': put(out, "\\n", sizeof "\\n" - 1); break;
      case '\r': put(out, "\\r", sizeof "\\r" - 1); break;
      case '\t': put(out, "\\t", sizeof "\\t" - 1); break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        put(out, u, 6);
      }
    }
    ++i;
  }
  put(out, "\"", 1);
  return {};
}

}  // namespace

Result<void> append_json_string(SecretBytes& out, std::string_view s) { return append_json_text(out, s); }
Result<void> append_json_string(std::string& out, std::string_view s) { return append_json_text(out, s); }

namespace {

// Appends one value without any white space, object members in the order the tree iterates them. A
// failure anywhere inside is passed straight up and leaves a partial text in `out`.
Result<void> write_value(const nlohmann::json& v, SecretBytes& out, int depth) {
  using T = nlohmann::json::value_t;
  // What the reader would refuse is never written.
  if (depth > kMaxJsonDepth) return err("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  char num[64];
  switch (v.type()) {
    case T::null: out.append(std::string_view("null")); return {};
    case T::boolean: out.append(std::string_view(v.get<bool>() ? "true" : "false")); return {};
    case T::number_unsigned: {
      auto r = std::to_chars(num, num + sizeof num, v.get<std::uint64_t>());
      out.append(num, static_cast<std::size_t>(r.ptr - num));
      return {};
    }
    case T::number_integer: {
      auto r = std::to_chars(num, num + sizeof num, v.get<std::int64_t>());
      out.append(num, static_cast<std::size_t>(r.ptr - num));
      return {};
    }
    case T::number_float: {
      const double d = v.get<double>();
      // JSON has no form for infinity or NaN; they are written as null and so come back as null,
      // not as a number.
      if (!std::isfinite(d)) {
        out.append(std::string_view("null"));
        return {};
      }
      // The shortest digits that read back to the same double, whatever the locale. 2.0 comes out
      // as "2" and gets ".0" added below; 1e20 comes out as "1e+20" and stays.
      auto r = std::to_chars(num, num + sizeof num, d);
      std::string_view t(num, static_cast<std::size_t>(r.ptr - num));
      out.append(t);
      // Keep it a fraction on the way back in.
      if (t.find_first_of(".e") == std::string_view::npos) out.append(std::string_view(".0"));
      return {};
    }
    case T::string: return append_json_string(out, v.get_ref<const std::string&>());
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (auto r = write_value(e, out, depth + 1); !r) return r;
      }
      out.push_back(']');
      return {};
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (auto r = append_json_string(out, it.key()); !r) return r;
        out.push_back(':');
        if (auto r = write_value(it.value(), out, depth + 1); !r) return r;
      }
      out.push_back('}');
      return {};
    }
    case T::binary: return err("binary values have no JSON form");
    case T::discarded: return err("a discarded value has no JSON form");
  }
  return err("unknown JSON value");
}

}  // namespace

// Appends to `out`; after a failure the part already appended is still there.
Result<void> write_json(const nlohmann::json& value, SecretBytes& out) { return write_value(value, out, 0); }

// Checks a whole text without building a tree. The value is scanned first, then only white space
// may follow it; a fault becomes the error text with its line and column.
Result<JsonScan> scan_json(std::string_view text, int max_depth) {
  JsonScan found;
  try {
    std::size_t end = detail::scan_value(text, 0, 0, max_depth, &found);
    const std::size_t last = end;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '\n' || text[end] == '\r')) ++end;
    // White space after the value is legal, but the writer never adds any. This has to come after
    // the scan, which fills in `found` at its end.
    if (end != last) found.canonical = false;
    if (end != text.size()) throw detail::JsonFault{"trailing characters" + detail::position_of(text, end)};
  } catch (const detail::JsonFault& f) {
    return err(f.text);
  }
  return found;
}

// Builds the tree for one complete text, the root being at depth 0. Only JsonFault is caught; any
// other exception goes on to the caller.
Result<nlohmann::json> parse_json(std::string_view text) {
  nlohmann::json out;
  try {
    detail::JsonReader r(text);
    r.skip_ws();
    r.read_into(out, 0);
    r.expect_end();
  } catch (const detail::JsonFault& f) {
    // The reader fills the tree in place, so at a fault it may already hold decoded strings.
    wipe_json(out);
    return err(f.text);
  }
  return out;
}

// Wipes string and binary values and leaves numbers, booleans and the shape of the tree alone. No
// container grows or shrinks meanwhile, so the pointers on the list stay good.
void wipe_json(nlohmann::json& root) {
  // Without recursion: a tree may be nested as deep as memory allows.
  std::vector<nlohmann::json*> todo{&root};
  while (!todo.empty()) {
    nlohmann::json& j = *todo.back();
    todo.pop_back();
    if (j.is_string()) {
      wipe(j.get_ref<std::string&>());
    } else if (j.is_binary()) {
      auto& b = j.get_binary();
      wipe(b.data(), b.size());
    } else if (j.is_structured()) {
      // Keys are field names, not secrets; the map keeps them intact.
      for (auto& v : j) todo.push_back(&v);
    }
  }
}

// --- the reader ----------------------------------------------------------------

namespace detail {

std::string position_of(std::string_view s, std::size_t offset) {
  std::size_t line = 1, start = 0;
  const std::size_t end = std::min(offset, s.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (s[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(end - start);
}

std::string JsonReader::position() const { return position_of(s_, pos_); }

// Takes the place from pos_, so a method must leave pos_ on the offending byte before it calls
// this.
void JsonReader::fail(const std::string& what) const { throw JsonFault{what + position()}; }

void JsonReader::skip_ws() {
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

// `what` names the surrounding construct and appears only when the text ends too early.
void JsonReader::expect(char c, const char* what) {
  skip_ws();
  if (at_end()) fail(std::string("EOF while parsing ") + what);
  if (s_[pos_] != c) fail(std::string("expected `") + c + "`");
  ++pos_;
}

// Leaves the decoded key in `out` and the position just past the colon. `out` is emptied first
// because read_string only appends.
void JsonReader::read_key(SecretBytes& out) {
  skip_ws();
  if (at_end()) fail("EOF while parsing an object");
  if (peek() != '"') fail("key must be a string");
  out.reset();
  read_string(out);
  expect(':', "an object");
}

// Call it after a member's value. True means that a comma was passed and a key must follow, false
// that the closing brace was consumed. A text that ends right after the comma is reported by the
// next read_key.
bool JsonReader::more_members() {
  skip_ws();
  if (at_end()) fail("EOF while parsing an object");
  if (peek() == '}') {
    ++pos_;
    return false;
  }
  if (peek() != ',') fail("expected `,` or `}`");
  ++pos_;
  skip_ws();
  if (peek() == '}') fail("trailing comma");
  return true;
}

void JsonReader::expect_end() {
  skip_ws();
  if (!at_end()) fail("trailing characters");
}

// Exactly four digits of either case, so "00e9" gives 0xE9. pos_ stays on a bad digit, which puts
// it into the message.
unsigned JsonReader::read_hex4() {
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) fail("EOF while parsing a string");
    const char c = s_[pos_];
    int h = -1;
    if (c >= '0' && c <= '9') h = c - '0';
    if (c >= 'a' && c <= 'f') h = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') h = c - 'A' + 10;
    if (h < 0) fail("invalid escape");
    v = v * 16 + static_cast<unsigned>(h);
    ++pos_;
  }
  return v;
}

// The quick way for strings of unescaped ASCII: `out` is a view into the text, without a copy, and
// lives only as long as the text does. On false nothing has moved, so the caller can still take
// read_string from the same opening quote.
bool JsonReader::read_plain_string(std::string_view& out) {
  const std::size_t end = plain_run_end(s_, pos_ + 1);
  if (end >= s_.size() || s_[end] != '"') return false;
  out = s_.substr(pos_ + 1, end - pos_ - 1);
  pos_ = end + 1;
  return true;
}

// Starts on the opening quote and ends past the closing one. It appends to `out` without emptying
// it, and a fault leaves there what was decoded so far.
void JsonReader::read_string(SecretBytes& out) {
  ++pos_;  // the opening quote
  for (;;) {
    if (at_end()) fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c == '\\') {
      ++pos_;
      if (at_end()) fail("EOF while parsing a string");
      const char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = read_hex4();
          // A trailing half can only follow a leading one, and that case is consumed further down;
          // met here, it stands alone.
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              fail("lone leading surrogate in hex escape");
            }
            pos_ += 2;
            const std::uint32_t lo = read_hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        // Steps back onto the escape letter, so the position names it and not the byte after it.
        default: --pos_; fail("invalid escape");
      }
      continue;
    }
    if (plain_json_byte(c)) {
      const std::size_t end = plain_run_end(s_, pos_ + 1);
      out.append(s_.data() + pos_, end - pos_);
      pos_ = end;
      continue;
    }
    if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
    const std::size_t n = utf8_sequence(s_, pos_);
    if (n == 0) fail("invalid unicode code point");
    out.append(s_.data() + pos_, n);
    pos_ += n;
  }
}

// Checks the JSON grammar by hand, then converts the token. A whole number without a sign is
// Unsigned, one with "-" is Negative, and whatever has a fraction or an exponent, or does not fit
// 64 bits, is Float: 18446744073709551616 is one past the unsigned range and becomes a double.
Number JsonReader::read_number() {
  const std::size_t start = pos_;
  bool negative = false, fraction = false;
  auto digit = [&] { return !at_end() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  if (!digit()) fail("invalid number");
  if (s_[pos_] == '0') {
    ++pos_;
    // JSON allows no leading zeros: "0" and "0.5" pass, "01" does not.
    if (digit()) fail("invalid number");
  } else {
    while (digit()) ++pos_;
  }
  if (peek() == '.') {
    fraction = true;
    ++pos_;
    if (!digit()) fail("invalid number");
    while (digit()) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    fraction = true;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!digit()) fail("invalid number");
    while (digit()) ++pos_;
  }
  const char* first = s_.data() + start;
  const char* last = s_.data() + pos_;
  Number n{Number::Float};
  if (!fraction) {
    if (negative) {
      std::int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) {
        n.kind = Number::Negative;
        n.i = v;
        return n;
      }
    } else {
      std::uint64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) {
        n.kind = Number::Unsigned;
        n.u = v;
        return n;
      }
    }
  }
  auto r = std::from_chars(first, last, n.d);
  // A magnitude beyond a double, such as 1e999, is a fault and is not turned into infinity.
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(n.d)) fail("number out of range");
  return n;
}

// Looks at the word only. In "truex" the "x" is left for whoever reads on, and fails there as an
// unexpected character.
void JsonReader::read_literal(std::string_view word) {
  if (s_.substr(pos_, word.size()) != word) {
    // Point at the first character that differs.
    std::size_t k = 0;
    while (pos_ + k < s_.size() && k < word.size() && s_[pos_ + k] == word[k]) ++k;
    pos_ += k;
    if (at_end()) fail("EOF while parsing a value");
    fail("expected ident");
  }
  pos_ += word.size();
}

// Reads one value into `out`, one recursion per level, which the depth limit bounds. Parts are
// stored as they are read, so after a fault `out` is a partial tree for the caller to wipe.
void JsonReader::read_into(nlohmann::json& out, int depth) {
  if (depth > max_depth_) fail("recursion limit exceeded");
  skip_ws();
  const int c = peek();
  switch (c) {
    case -1: fail("EOF while parsing a value");
    case '{': {
      ++pos_;
      out = nlohmann::json::object();
      skip_ws();
      if (peek() == '}') {
        ++pos_;
        return;
      }
      do {
        read_key(scratch_);
        // The key is copied out of scratch_ because the nested read uses the same buffer for its
        // own keys and strings.
        auto& slot = out[std::string(scratch_.view())];
        wipe_json(slot);  // a repeated key: the earlier value goes
        // Wiping keeps the old value's type, so the slot is set back to null before the new one is
        // read.
        slot = nullptr;
        read_into(slot, depth + 1);
      } while (more_members());
      return;
    }
    case '[': {
      ++pos_;
      out = nlohmann::json::array();
      skip_ws();
      if (peek() == ']') {
        ++pos_;
        return;
      }
      for (;;) {
        // The element is added first and read in place; a fault deeper down then leaves its
        // strings inside the tree, where parse_json wipes them.
        out.push_back(nullptr);
        read_into(out.back(), depth + 1);
        skip_ws();
        if (at_end()) fail("EOF while parsing a list");
        if (peek() == ']') {
          ++pos_;
          return;
        }
        if (peek() != ',') fail("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (peek() == ']') fail("trailing comma");
      }
    }
    case '"': {
      scratch_.reset();
      read_string(scratch_);
      out = std::string(scratch_.view());
      return;
    }
    case 't': read_literal("true"); out = true; return;
    case 'f': read_literal("false"); out = false; return;
    case 'n': read_literal("null"); out = nullptr; return;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        const Number n = read_number();
        if (n.kind == Number::Unsigned) {
          out = n.u;
        } else if (n.kind == Number::Negative) {
          out = n.i;
        } else {
          out = n.d;
        }
        return;
      }
      fail("expected value");
  }
}

// Passes over a value with the scanner, so nothing is added to a tree. `depth` is the value's own
// level, which keeps the nesting limit counted from the root. On a fault pos_ stays where it was.
void JsonReader::skip_value(int depth) { pos_ = scan_value(s_, pos_, depth, max_depth_, nullptr); }

// Keeps the kinds apart in the text: the double 3 is shown as `3.0`, the integer as `3`.
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Negative: return "integer `" + std::to_string(n.i) + "`";
    case Number::Float: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, n.d);
      std::string t(buf, r.ptr);
      if (t.find_first_of(".e") == std::string::npos) t += ".0";
      return "floating point `" + t + "`";
    }
  }
  return "number";
}

// Names the value found and consumes it, so the reader stands past it afterwards. Lists and
// objects are named by kind only and go through skip_value, which still checks their contents.
std::string JsonReader::describe_and_skip(int depth) {
  skip_ws();
  switch (peek()) {
    case '"': {
      SecretBytes text;
      read_string(text);
      return "string \"" + std::string(text.view()) + "\"";
    }
    case '{': skip_value(depth); return "map";
    case '[': skip_value(depth); return "sequence";
    case 't': read_literal("true"); return "boolean `true`";
    case 'f': read_literal("false"); return "boolean `false`";
    case 'n': read_literal("null"); return "null";
    default: {
      const int c = peek();
      if (c == '-' || (c >= '0' && c <= '9')) return describe_number(read_number());
      skip_value(depth);  // fails with the reader's own text
      return "value";
    }
  }
}

// --- the one-pass scanner ------------------------------------------------------

namespace {

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Checks the same grammar as JsonReader, with offsets handed along and open containers kept on a
// stack of its own, so nesting costs no recursion. A rule changed in one of the two has to change
// in the other. Meanwhile it tracks whether write_json would print the same bytes again. One
// object serves one run, since canonical_ is never set back to true.
class Scanner {
 public:
  Scanner(std::string_view s, int max_depth, JsonScan* found) : s_(s), max_(max_depth), found_(found) {}

  std::size_t run(std::size_t p, int depth);

 private:
  // One open list or object. The key fields matter to objects only, and each level keeps its own
  // last key, since nested objects start their order afresh.
  struct Frame {
    bool object = false;
    bool has_prev = false;
    std::string_view prev;  // the last key, decoded: into the text or into buf
    SecretBytes buf;
  };

  [[noreturn]] void fail(const std::string& what, std::size_t at) const {
    throw JsonFault{what + position_of(s_, at)};
  }
  // The writer puts no white space anywhere, so a single blank between tokens ends the canonical
  // state.
  void space(std::size_t& p) {
    if (p < s_.size() && json_space(s_[p])) {
      canonical_ = false;
      while (p < s_.size() && json_space(s_[p])) ++p;
    }
  }
  // At the opening quote; answers the offset past the closing one. `escaped`
  // tells whether the text held any escape.
  std::size_t string(std::size_t p, bool& escaped);
  std::size_t number(std::size_t p);
  std::size_t literal(std::size_t p, std::string_view word);
  unsigned hex4(std::size_t& p, bool& lower);
  void key_order(Frame& f, std::size_t open, std::size_t close, bool escaped);

  std::string_view s_;
  int max_;
  // Null when only the end of the value is wanted; key order is then not looked at.
  JsonScan* found_;
  bool canonical_ = true;
  SecretBytes key_scratch_;
};

// Moves `p` past the digits. `lower` is only ever turned off here, so the caller starts it as true
// and can gather it over both halves of a pair.
unsigned Scanner::hex4(std::size_t& p, bool& lower) {
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    if (p >= s_.size()) fail("EOF while parsing a string", p);
    const char c = s_[p];
    int h = -1;
    if (c >= '0' && c <= '9') h = c - '0';
    if (c >= 'a' && c <= 'f') h = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') h = c - 'A' + 10, lower = false;
    if (h < 0) fail("invalid escape", p);
    v = v * 16 + static_cast<unsigned>(h);
    ++p;
  }
  return v;
}

// Validates without decoding. Escapes are legal in more forms than the writer uses, and each such
// form ends the canonical state without being a fault.
std::size_t Scanner::string(std::size_t p, bool& escaped) {
  const std::size_t n = s_.size();
  ++p;  // the opening quote
  for (;;) {
    // Tried again after each byte handled below, so long plain stretches go by in words even after
    // an escape.
    while (p + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s_.data() + p, 8);
      if (string_stop(w)) break;
      p += 8;
    }
    if (p >= n) fail("EOF while parsing a string", p);
    const auto c = static_cast<unsigned char>(s_[p]);
    if (plain_json_byte(c)) {
      ++p;
      continue;
    }
    if (c == '"') return p + 1;
    if (c == '\\') {
      escaped = true;
      if (++p >= n) fail("EOF while parsing a string", p);
      const char e = s_[p++];
      switch (e) {
        case '"':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': break;
        // The writer leaves a slash bare.
        case '/': canonical_ = false; break;
        case 'u': {
          bool lower = true;
          unsigned cp = hex4(p, lower);
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape", p);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (p + 1 >= n || s_[p] != '\\' || s_[p + 1] != 'u') fail("lone leading surrogate in hex escape", p);
            p += 2;
            const unsigned lo = hex4(p, lower);
            if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape", p);
            // The writer prints characters beyond U+FFFF as UTF-8, so an escaped pair is never its
            // own output.
            canonical_ = false;
            break;
          }
          // The writer escapes only control characters this way, in lower case.
          if (cp >= 0x20 || !lower || cp == '\b' || cp == '\f' || cp == '\n' || cp == '\r' || cp == '\t') {
            canonical_ = false;
          }
          break;
        }
        // p is already past the escape letter, which is the byte to point at.
        default: fail("invalid escape", p - 1);
      }
      continue;
    }
    if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string", p);
    const std::size_t len = utf8_sequence(s_, p);
    if (len == 0) fail("invalid unicode code point", p);
    p += len;
  }
}

// The caller has seen "-" or a digit at p. The token is converted as in read_number, so both
// refuse the same numbers.
std::size_t Scanner::number(std::size_t p) {
  const std::size_t start = p, n = s_.size();
  bool negative = false, fraction = false;
  auto digit = [&] { return p < n && s_[p] >= '0' && s_[p] <= '9'; };
  if (s_[p] == '-') negative = true, ++p;
  if (!digit()) fail("invalid number", p);
  if (s_[p] == '0') {
    if (++p, digit()) fail("invalid number", p);
  } else {
    while (digit()) ++p;
  }
  if (p < n && s_[p] == '.') {
    fraction = true;
    if (++p, !digit()) fail("invalid number", p);
    while (digit()) ++p;
  }
  if (p < n && (s_[p] == 'e' || s_[p] == 'E')) {
    fraction = true;
    ++p;
    if (p < n && (s_[p] == '+' || s_[p] == '-')) ++p;
    if (!digit()) fail("invalid number", p);
    while (digit()) ++p;
  }
  const char* first = s_.data() + start;
  const char* last = s_.data() + p;
  if (!fraction) {
    // Whole numbers the reader keeps as integers print back as they came, but "-0" prints as "0".
    if (negative) {
      std::int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) {
        if (v == 0) canonical_ = false;
        return p;
      }
    } else {
      std::uint64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) return p;
    }
  }
  // Also reached by whole numbers too large for 64 bits. They are never canonical: the writer
  // prints a double with a point or an exponent, and such a token has neither.
  double d = 0;
  auto r = std::from_chars(first, last, d);
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) fail("number out of range", p);
  // Printing the number again is worth it only while the text is still canonical. "2.0" matches
  // "2" plus ".0"; "1.50" prints as "1.5" and does not match.
  if (canonical_) {
    // Canonical only as the writer prints it: shortest form, a fraction kept a fraction.
    char buf[64];
    auto w = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view t(buf, static_cast<std::size_t>(w.ptr - buf));
    const bool plain = t.find_first_of(".e") == std::string_view::npos;
    const std::string_view token(first, static_cast<std::size_t>(last - first));
    if (plain ? !(token.size() == t.size() + 2 && token.substr(0, t.size()) == t && token.substr(t.size()) == ".0")
              : token != t) {
      canonical_ = false;
    }
  }
  return p;
}

std::size_t Scanner::literal(std::size_t p, std::string_view word) {
  if (s_.substr(p, word.size()) != word) {
    std::size_t k = 0;
    while (p + k < s_.size() && k < word.size() && s_[p + k] == word[k]) ++k;
    if (p + k >= s_.size()) fail("EOF while parsing a value", p + k);
    fail("expected ident", p + k);
  }
  return p + word.size();
}

// `open` is the offset of the opening quote and `close` the one past the closing quote, so close -
// open - 2 is the length of the key: for "ab" at 5, close is 9 and the length 2.
void Scanner::key_order(Frame& f, std::size_t open, std::size_t close, bool escaped) {
  std::string_view key = s_.substr(open + 1, close - open - 2);
  bool in_scratch = false;
  if (escaped) {
    // The order is that of the decoded bytes, so a key with escapes has to be decoded before it is
    // compared.
    key_scratch_.reset();
    // Decode through the reader; the scanner has already checked the text.
    JsonReader sub(s_.substr(open, close - open));
    sub.read_string(key_scratch_);
    key = key_scratch_.view();
    in_scratch = true;
  }
  // Strictly ascending byte order, as the writer's map gives; a repeated key is not canonical either.
  if (f.has_prev && !(f.prev < key)) canonical_ = false;
  f.has_prev = true;
  if (in_scratch) {
    // The copy outlives key_scratch_, which the next escaped key overwrites, also one in a nested
    // object. It must come after the comparison above, because the previous key may lie in this
    // same buffer.
    f.buf.reset();
    f.buf.append(key);
    f.prev = f.buf.view();
  } else {
    f.prev = key;
  }
}

// Each round of the outer loop reads one value start. An opened container goes on to its first
// member; a finished value closes as many containers as end there, then moves past a comma.
// Returns the offset just past the value that began at `p`.
std::size_t Scanner::run(std::size_t p, int depth) {
  const std::size_t n = s_.size();
  std::vector<Frame> stack;
  // The payload shape: which top-level key the value being read belongs to.
  enum { Other, Entries, Settings } slot = Other;
  bool top_object = false, entries = false, settings = false;
  space(p);
  for (;;) {
    // A value starts here.
    const std::size_t level = static_cast<std::size_t>(depth) + stack.size();
    // Scalars count as a level too. With depth 0 and a limit of 2, [[[1]]] fails at the 1, which
    // is at level 3, while [[[]]] passes.
    if (level > static_cast<std::size_t>(max_)) fail("recursion limit exceeded", p);
    if (p >= n) fail("EOF while parsing a value", p);
    const char c = s_[p];
    // Only the first byte of the value is looked at: "entries" has to start a list and "settings"
    // an object. With a repeated key the later value decides, as it does in the reader.
    if (stack.size() == 1 && slot != Other) {
      (slot == Entries ? entries : settings) = (slot == Entries ? c == '[' : c == '{');
      slot = Other;
    }
    bool opened = false;
    switch (c) {
      case '{':
      case '[': {
        if (level == static_cast<std::size_t>(depth) && c == '{') top_object = true;
        ++p;
        space(p);
        const char close = c == '{' ? '}' : ']';
        // An empty container is a finished value and never gets a frame.
        if (p < n && s_[p] == close) {
          ++p;
          break;
        }
        stack.emplace_back().object = c == '{';
        opened = true;
        break;
      }
      case '"': {
        bool escaped = false;
        p = string(p, escaped);
        break;
      }
      case 't': p = literal(p, "true"); break;
      case 'f': p = literal(p, "false"); break;
      case 'n': p = literal(p, "null"); break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          p = number(p);
          break;
        }
        fail("expected value", p);
    }
    // A closed container is itself a finished value of its parent, hence the loop: in [[1]] the 1
    // is followed by two rounds of closing before the stack is empty.
    if (!opened) {
      // After a value: close containers, or move to the next member.
      for (;;) {
        if (stack.empty()) {
          // Filled in only on success; when a fault is thrown, `found` is left untouched.
          if (found_) {
            found_->canonical = canonical_;
            found_->payload_shape = top_object && entries && settings;
          }
          return p;
        }
        Frame& f = stack.back();
        space(p);
        if (p >= n) fail(f.object ? "EOF while parsing an object" : "EOF while parsing a list", p);
        const char close = f.object ? '}' : ']';
        if (s_[p] == close) {
          ++p;
          stack.pop_back();
          continue;
        }
        if (s_[p] != ',') fail(f.object ? "expected `,` or `}`" : "expected `,` or `]`", p);
        ++p;
        space(p);
        // Only the matching bracket is a trailing comma; any other wrong byte fails as a bad key
        // or value further on.
        if (p < n && s_[p] == close) fail("trailing comma", p);
        break;
      }
    }
    // Never empty here: either a container was just opened, or a comma was passed inside one.
    Frame& f = stack.back();
    if (f.object) {
      space(p);
      if (p >= n) fail("EOF while parsing an object", p);
      if (s_[p] != '"') fail("key must be a string", p);
      bool escaped = false;
      const std::size_t open = p;
      p = string(p, escaped);
      if (found_) key_order(f, open, p, escaped);
      if (stack.size() == 1) {
        // Without found_ no key is recorded, so this is empty and the slot stays Other, which does
        // not matter as no shape is reported then. The comparison uses the decoded key, so an
        // escaped spelling of "entries" counts as well.
        const std::string_view key = f.has_prev ? f.prev : std::string_view();
        slot = key == "entries" ? Entries : key == "settings" ? Settings : Other;
      }
      space(p);
      if (p >= n) fail("EOF while parsing an object", p);
      if (s_[p] != ':') fail("expected `:`", p);
      ++p;
    }
    space(p);
  }
}

}  // namespace

// The common entry for scan_json, which wants the findings, and skip_value, which wants only the
// end. Faults leave it as JsonFault, and text after the value is not looked at.
std::size_t scan_value(std::string_view text, std::size_t pos, int depth, int max_depth, JsonScan* found) {
  Scanner s(text, max_depth, found);
  return s.run(pos, depth);
}

}  // namespace detail
}  // namespace kelvo
