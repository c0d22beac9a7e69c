#pragma once
// Header lines as libcurl hands them over, read the same way by every client.
#include <cctype>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvo {

// Without the blanks and tabs before, nor the blanks, tabs and line end after.
inline std::string_view trim_header_text(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The trimmed value when `line` is the header `name` (given in lower case).
inline std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return std::nullopt;
  return trim_header_text(line.substr(name.size() + 1));
}

}  // namespace kelvo
