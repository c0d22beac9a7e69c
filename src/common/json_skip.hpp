#pragma once
// Steps over one JSON value without building it: the reader's way past values
// nobody asked for, so a huge unknown value costs a pass over its text and no
// memory. Checks well-formedness with the same fault texts as the building
// reader, at the same positions.
#include <cstddef>
#include <string_view>

namespace kelvo::detail {

struct SkipResult {
  std::size_t pos;            // just past the value, or where the fault is
  const char* fault = nullptr;  // null when the value is well-formed
};

// `pos` may point at white space before the value. `depth` is the nesting of
// the value itself; any value deeper than `max_depth` is refused. Works in a
// loop, not by recursion.
SkipResult skip_json_value(std::string_view text, std::size_t pos, int depth, int max_depth);

}  // namespace kelvo::detail
