#pragma once
// One pass over JSON text without building anything, and the JSON argument
// that pass describes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace kelvo {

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
  bool scanned() const { return scanned_.has_value(); }
  // scan_json of the text, done once.
  Result<JsonScan> scan() const {
    if (scanned_) return *scanned_;
    return scan_json(view());
  }

 private:
  SecretBytes bytes_;
  std::optional<JsonScan> scanned_;
};

namespace detail {

struct JsonFault {
  std::string text;  // description followed by the position
};

// " at line L column C" for a byte offset, as every fault of the reader ends.
std::string position_of(std::string_view text, std::size_t offset);

// Checks the value starting at `pos` (white space first) as scan_json does and
// answers the offset just past it. Throws JsonFault.
std::size_t scan_value(std::string_view text, std::size_t pos, int depth, int max_depth, JsonScan* found);

// The whole text as scan_value from its start, a long payload's entries
// scanned in parts on several threads; nothing when that cannot be done or
// the text has a fault (scan_value then says which). Throws nothing of its own.
std::optional<std::size_t> scan_in_parts(std::string_view text, int max_depth, JsonScan* found);

}  // namespace detail
}  // namespace kelvo
