#pragma once
// Byte and text codecs of the vault file: strict standard base64, UTF-8
// validation, and a JSON reader and compact writer that keep secret texts in
// wiping buffers.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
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

// The deepest nesting a JSON value may have, the top value being level 0: the
// reader refuses anything deeper, so the writer and every way in refuse it too.
inline constexpr int kMaxJsonDepth = 128;

// What one pass over JSON text found, besides its being well-formed.
struct JsonScan {
  // Byte for byte what write_json prints for the value the text denotes.
  bool canonical = false;
  // An object whose "entries" holds an array and whose "settings" holds an object.
  bool payload_shape = false;
};

// One pass without building anything: well-formedness (the reader's rules),
// the nesting bound, canonical form and the payload shape. Failure text: the
// fault and its position.
Result<JsonScan> scan_json(std::string_view text, int max_depth = kMaxJsonDepth);

// One JSON value as text in a wiping buffer, as an argument arrived, with
// what the pass that read it found when there was one.
class JsonText {
 public:
  JsonText() = default;
  explicit JsonText(SecretBytes bytes) : bytes_(std::move(bytes)) {}
  JsonText(SecretBytes bytes, JsonScan scanned) : bytes_(std::move(bytes)), scanned_(scanned) {}
  std::string_view view() const { return bytes_.view(); }
  std::span<const std::uint8_t> span() const { return bytes_.span(); }
  // scan_json of the text, done once.
  Result<JsonScan> scan() const {
    if (scanned_) return *scanned_;
    return scan_json(view());
  }

 private:
  SecretBytes bytes_;
  std::optional<JsonScan> scanned_;
};

// Appends `s` as a JSON string (quotes and escapes included). Fails on invalid UTF-8.
Result<void> append_json_string(SecretBytes& out, std::string_view s);
Result<void> append_json_string(std::string& out, std::string_view s);

// Compact JSON (no white space), object keys in ascending byte order. Refuses
// a value nested deeper than kMaxJsonDepth. Failure text: the writer's description.
Result<void> write_json(const nlohmann::json& value, SecretBytes& out);

// Exactly one JSON value, optionally surrounded by white space, nested at most
// kMaxJsonDepth deep. Object keys given twice keep the last value. Failure
// text: the fault and its position.
Result<nlohmann::json> parse_json(std::string_view text);

}  // namespace kelvo
