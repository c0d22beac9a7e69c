#include "shell/bridge.hpp"

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "common/pieces.hpp"
#include "common/secret.hpp"

// The values the bridge hands back to the page: JSON text marked as such, and
// the reply script that carries it inside a JSON.parse string, escaped in
// pieces on several threads when large.
namespace kelvo::shell {
namespace {

// Marks a binary value as JSON text for the bridge.
constexpr std::uint64_t kRawJsonSubtype = 0x4A53;
// Marks one as JSON text already escaped for the reply script.
constexpr std::uint64_t kScriptReplySubtype = 0x4A45;

}  // namespace

Json raw_json(std::initializer_list<std::string_view> parts) {
  std::size_t n = 0;
  for (auto p : parts) n += p.size();
  // Sized once, so no reallocation leaves a copy of the text behind.
  Json::binary_t::container_type bytes;
  bytes.reserve(n);
  for (auto p : parts) bytes.insert(bytes.end(), p.begin(), p.end());
  return Json::binary(std::move(bytes), kRawJsonSubtype);
}

bool is_raw_json(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype;
}

std::string_view raw_json_text(const Json& value) {
  const auto& b = value.get_binary();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string to_script_literal(const Json& value) {
  // Invalid UTF-8 inside a text must not abort the reply.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Bytes of JSON text that change inside a double-quoted script string. JSON
// text holds no raw control characters but white space between tokens.
struct ScriptEscapes {
  const char* text[256] = {};
  constexpr ScriptEscapes() {
    text[static_cast<unsigned char>('"')] = "\\\"";
    text[static_cast<unsigned char>('\\')] = "\\\\";
    text[static_cast<unsigned char>('\n')] = "\\n";
    text[static_cast<unsigned char>('\r')] = "\\r";
    text[static_cast<unsigned char>('\t')] = "\\t";
    text[0xE2] = "";  // U+2028 and U+2029 end a line in older script engines
  }
};
constexpr ScriptEscapes kEscapes;

// U+2028 or U+2029 at i (whose first byte is 0xE2).
const char* line_separator(std::string_view t, std::size_t i) {
  if (i + 2 < t.size() && t[i + 1] == '\x80' && (t[i + 2] == '\xA8' || t[i + 2] == '\xA9')) {
    return t[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
  }
  return nullptr;
}

// The escaped size of text[begin, end), a byte at a time.
std::size_t escaped_size_bytewise(std::string_view t, std::size_t begin, std::size_t end) {
  const auto* in = reinterpret_cast<const unsigned char*>(t.data());
  std::size_t n = end - begin;
  for (std::size_t i = begin; i < end; ++i) {
    if (const char* e = kEscapes.text[in[i]]) {
      if (*e) {
        ++n;
      } else if (line_separator(t, i)) {
        n += 3;
      }
    }
  }
  return n;
}

// Writes text[begin, end) escaped at `o`, a byte at a time; answers the end of
// what it wrote.
char* escape_bytewise(std::string_view t, std::size_t begin, std::size_t end, char* o) {
  const auto* in = reinterpret_cast<const unsigned char*>(t.data());
  for (std::size_t i = begin; i < end; ++i) {
    const char* e = kEscapes.text[in[i]];
    if (!e) {
      *o++ = static_cast<char>(in[i]);
    } else if (*e) {
      *o++ = e[0];
      *o++ = e[1];
    } else if (const char* ls = line_separator(t, i)) {
      std::memcpy(o, ls, 6);
      o += 6;
      i += 2;
    } else {
      *o++ = static_cast<char>(in[i]);
    }
  }
  return o;
}

#if defined(__SSE2__)
// A vault's text has a byte to escape about every eight (every key and text
// value is quoted), so both passes look at 16 bytes at a time.
constexpr std::size_t kBlock = 16;

struct BlockMasks {
  unsigned two_byte;  // bytes escaped as a backslash and one character
  unsigned e2;        // the first byte of a possible line separator
};

BlockMasks block_masks(__m128i v) {
  __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
  const __m128i e2 = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2)));
  return {static_cast<unsigned>(_mm_movemask_epi8(m)), static_cast<unsigned>(_mm_movemask_epi8(e2))};
}

__m128i load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store16(char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

std::size_t escaped_size(std::string_view t, std::size_t begin, std::size_t end) {
  const auto* in = reinterpret_cast<const unsigned char*>(t.data());
  std::size_t n = 0, i = begin;
  for (; i + kBlock <= end; i += kBlock) {
    auto [two, e2] = block_masks(load16(in + i));
    n += kBlock + static_cast<std::size_t>(__builtin_popcount(two));
    for (; e2; e2 &= e2 - 1) {
      if (line_separator(t, i + static_cast<std::size_t>(__builtin_ctz(e2)))) n += 3;
    }
  }
  return n + escaped_size_bytewise(t, i, end);
}

char* escape_into(std::string_view t, std::size_t begin, std::size_t end, char* o) {
  const auto* in = reinterpret_cast<const unsigned char*>(t.data());
  std::size_t i = begin;
  // Each store writes 16 bytes where fewer may belong: the rest is written
  // over next. Escaping never shrinks a text, so while 32 bytes of input are
  // left the output has room for every store, inside this piece's part.
  while (i + 2 * kBlock <= end) {
    const __m128i v = load16(in + i);
    auto [two, e2] = block_masks(v);
    if (e2) {
      // Up to and with the first 0xE2, a byte at a time.
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(e2));
      const bool separator = line_separator(t, at) != nullptr;
      o = escape_bytewise(t, i, at + 1, o);
      i = at + (separator ? 3 : 1);
      continue;
    }
    store16(o, v);
    unsigned done = 0;  // bytes of the block written
    for (; two; two &= two - 1) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(two));
      o += k - done;
      o[0] = '\\';
      o[1] = kEscapes.text[in[i + k]][1];
      o += 2;
      done = k + 1;
      store16(o, load16(in + i + done));
    }
    o += kBlock - done;
    i += kBlock;
  }
  return escape_bytewise(t, i, end, o);
}
#else
std::size_t escaped_size(std::string_view t, std::size_t begin, std::size_t end) {
  return escaped_size_bytewise(t, begin, end);
}
char* escape_into(std::string_view t, std::size_t begin, std::size_t end, char* o) {
  return escape_bytewise(t, begin, end, o);
}
#endif

// Below this a text is escaped on the calling thread alone.
constexpr std::size_t kParallelEscapeBytes = 512 * 1024;
constexpr std::size_t kEscapeThreads = 4;

// The text cut into pieces that each start a character (never inside a
// multi-byte sequence, so no escape straddles two pieces).
std::vector<std::size_t> escape_cuts(std::string_view t) {
  std::vector<std::size_t> cuts{0};
  const std::size_t pieces = t.size() < kParallelEscapeBytes ? 1 : kEscapeThreads;
  for (std::size_t k = 1; k < pieces; ++k) {
    std::size_t c = std::max(cuts.back(), t.size() * k / pieces);
    while (c < t.size() && (static_cast<unsigned char>(t[c]) & 0xC0) == 0x80) ++c;
    cuts.push_back(c);
  }
  cuts.push_back(t.size());
  return cuts;
}

std::string script_head(std::uint64_t id, bool ok) {
  return "window.__KELVO_IPC__&&window.__KELVO_IPC__.reply(" + std::to_string(id) + "," + (ok ? "true" : "false") +
         ",JSON.parse(\"";
}
constexpr std::string_view kScriptTail = "\"));";
// Room for the longest head (a 20-digit id, "false") in front of a ScriptReply's text.
constexpr std::size_t kHeadRoom = 96;

}  // namespace

ScriptReply::ScriptReply() : bytes_(kHeadRoom) {}

ScriptReply::~ScriptReply() { kelvo::wipe(bytes_); }

Script::Script(Script&& o) noexcept
    : text_(std::exchange(o.text_, {})), bytes_(std::exchange(o.bytes_, {})), begin_(o.begin_) {}

Script& Script::operator=(Script&& o) noexcept {
  if (this != &o) {
    wipe();
    text_ = std::exchange(o.text_, {});
    bytes_ = std::exchange(o.bytes_, {});
    begin_ = o.begin_;
  }
  return *this;
}

std::string_view Script::view() const {
  if (!text_.empty()) return text_;
  if (begin_ >= bytes_.size()) return {};
  return {reinterpret_cast<const char*>(bytes_.data()) + begin_, bytes_.size() - begin_};
}

void Script::wipe() {
  kelvo::wipe(text_);
  kelvo::wipe(bytes_);
}

ScriptReply& ScriptReply::operator=(ScriptReply&& o) noexcept {
  if (this != &o) {
    kelvo::wipe(bytes_);
    bytes_ = std::exchange(o.bytes_, {});
  }
  return *this;
}

void ScriptReply::append(std::string_view t, std::size_t room_after) {
  if (bytes_.empty()) bytes_.resize(kHeadRoom);  // moved from
  const auto cuts = escape_cuts(t);
  const std::size_t pieces = cuts.size() - 1;
  std::vector<std::size_t> sizes(pieces);
  run_pieces(pieces, pieces - 1, [&](std::size_t k) { sizes[k] = escaped_size(t, cuts[k], cuts[k + 1]); });
  std::size_t total = 0;
  for (auto n : sizes) total += n;
  const std::size_t at = bytes_.size();
  if (at + total + room_after > bytes_.capacity()) {
    // Grown by hand: the vector's own growth would free the old storage unwiped.
    std::vector<std::uint8_t> next;
    next.reserve(at + total + room_after);
    next.assign(bytes_.begin(), bytes_.end());
    kelvo::wipe(bytes_);
    bytes_ = std::move(next);
  }
  bytes_.resize(at + total);
  char* base = reinterpret_cast<char*>(bytes_.data()) + at;
  run_pieces(pieces, pieces - 1, [&](std::size_t k) {
    std::size_t off = 0;
    for (std::size_t j = 0; j < k; ++j) off += sizes[j];
    escape_into(t, cuts[k], cuts[k + 1], base + off);
  });
}

Json ScriptReply::take() { return Json::binary(std::exchange(bytes_, {}), kScriptReplySubtype); }

bool is_script_reply(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kScriptReplySubtype;
}

std::string reply_script(std::uint64_t id, bool ok, std::string_view json_text) {
  // The value travels as JSON text inside a string literal: the web view
  // parses a large vault far faster with JSON.parse than as script. Sized in
  // a first pass so no reallocation leaves a copy of the reply behind.
  const std::string head = script_head(id, ok);
  std::string script;
  script.resize(head.size() + escaped_size(json_text, 0, json_text.size()) + kScriptTail.size());
  char* o = script.data();
  std::memcpy(o, head.data(), head.size());
  o = escape_into(json_text, 0, json_text.size(), o + head.size());
  std::memcpy(o, kScriptTail.data(), kScriptTail.size());
  return script;
}

std::string reply_script_for(std::uint64_t id, bool ok, const Json& value) {
  if (is_raw_json(value)) return reply_script(id, ok, raw_json_text(value));
  if (is_script_reply(value)) {
    const auto& b = value.get_binary();
    const std::string head = script_head(id, ok);
    const std::size_t from = std::min(kHeadRoom, b.size());
    std::string script;
    script.reserve(head.size() + b.size() - from + kScriptTail.size());
    script.append(head);
    script.append(reinterpret_cast<const char*>(b.data()) + from, b.size() - from);
    script.append(kScriptTail);
    return script;
  }
  std::string literal = to_script_literal(value);
  std::string script = reply_script(id, ok, literal);
  explicit_bzero(literal.data(), literal.size());
  return script;
}

Script take_reply_script(std::uint64_t id, bool ok, Json& value) {
  if (is_script_reply(value)) {
    auto& b = value.get_binary();
    const std::string head = script_head(id, ok);
    // The head right before the text, the tail after it, where the reply left
    // room for them; never grown here, which would free the text unwiped.
    if (b.size() >= kHeadRoom && head.size() <= kHeadRoom && b.capacity() - b.size() >= kScriptTail.size()) {
      std::vector<std::uint8_t> bytes = std::exchange(static_cast<std::vector<std::uint8_t>&>(b), {});
      const std::size_t begin = kHeadRoom - head.size();
      std::memcpy(bytes.data() + begin, head.data(), head.size());
      bytes.insert(bytes.end(), kScriptTail.begin(), kScriptTail.end());
      return Script(std::move(bytes), begin);
    }
  }
  return Script(reply_script_for(id, ok, value));
}

}  // namespace kelvo::shell
