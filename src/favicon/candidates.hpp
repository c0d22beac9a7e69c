#pragma once
// The icons a site's home page declares in its <link> tags, read with libxml2's
// HTML parser (the tokenizer rules a browser uses, not a text search).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::favicon {

struct IconCandidate {
  std::string url;         // absolute, resolved against the site URL
  std::uint32_t kind = 0;  // 3 apple-touch-icon(-precomposed), 1 icon
  std::uint32_t size = 0;  // largest declared width, 0 when none is readable
  bool operator==(const IconCandidate&) const = default;
};

// A hostile page cannot make us fetch more than this many of its icons.
inline constexpr std::size_t kMaxPageCandidates = 8;
// The most of a home page that is read; extraction looks no further either.
inline constexpr std::size_t kMaxPageBytes = 262'144;

// The best kMaxPageCandidates distinct icon URLs of the page, in the order to
// try them: kind high to low, then size large to small, then page order. A URL
// declared twice keeps its best place. data: and javascript: references, empty
// ones and ones that do not resolve against `base` are not candidates. Only the
// first kMaxPageBytes are read, and reading stops 256 elements deep.
std::vector<IconCandidate> extract_icon_candidates(std::string_view page, std::string_view base);

// 3 for a rel holding apple-touch-icon or apple-touch-icon-precomposed, else 1
// for one holding icon, else 0 (not an icon link). Words are ASCII case-blind.
std::uint32_t icon_kind(std::string_view rel);

// The largest width in a sizes value ("16x16 32x32" gives 32), 0 when none.
std::uint32_t parse_max_size(std::string_view sizes);

}  // namespace kelvo::favicon
