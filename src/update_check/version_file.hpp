#pragma once
// The published latest-version file and how its version compares with ours.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kelvo::update_check {

// The file holds one short line; a bigger body is something else.
inline constexpr std::size_t kMaxVersionFileBytes = 4096;
inline constexpr std::size_t kMaxVersionLineChars = 64;

// The first non-empty line (LF or CR LF, blanks trimmed), when it reads as a
// version: at most 64 characters, an optional "v", digits separated by single
// dots, then optionally "-" or "+" and a tail of letters, digits, ".", "-" and
// "+". A body over kMaxVersionFileBytes, no such line, or a line that is no
// version is a failure: the check could not tell, which is not "up to date".
Result<std::string> parse_version_file(std::string_view body);

// Whether `published` is newer than `current`: both split at ".", each part
// read as an unsigned 64-bit number (optional "+", blanks trimmed; anything
// else counts 0), compared position by position, missing parts counting 0.
bool is_newer(std::string_view published, std::string_view current);

}  // namespace kelvo::update_check
