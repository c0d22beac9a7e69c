/*
 * Takes a version out of a small text body and ranks two versions by number. parse_version_file
 * lets is_version judge the first line that is not blank, while is_newer compares the lists that
 * parts builds through part_value. Parsing refuses what it cannot read, but comparing has no
 * failure result: an unreadable part simply becomes 0.
 */
#include "update_check/version_file.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace kelvo::update_check {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_version(std::string_view s) {
  if (s.size() > kMaxVersionLineChars) return false;
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  std::size_t i = 0;
  // Each round must consume at least one digit, which refuses an empty string, "1..2" and "1." by
  // the same test.
  for (;;) {
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      continue;
    }
    break;
  }
  if (i == s.size()) return true;
  if (s[i] != '-' && s[i] != '+') return false;
  // Steps past the sign and refuses a tail with nothing in it, such as "1.2-".
  if (++i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!is_alnum(s[i]) && s[i] != '.' && s[i] != '-' && s[i] != '+') return false;
  return true;
}

std::uint64_t part_value(std::string_view p) {
  p = trim(p);
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty() || !is_digit(p.front())) return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
  // from_chars stops at the first character that is no digit, so the end must be reached too; a
  // number past 64 bits sets ec and also counts 0.
  return ec == std::errc() && end == p.data() + p.size() ? n : 0;
}

std::vector<std::uint64_t> parts(std::string_view s) {
  std::vector<std::uint64_t> out;
  for (;;) {
    const std::size_t dot = s.find('.');
    // Without a dot, substr takes all that is left, so even an empty string yields one part.
    out.push_back(part_value(s.substr(0, dot)));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<std::string> parse_version_file(std::string_view body) {
  if (body.size() > kMaxVersionFileBytes) return err("latest-version file: over 4 KiB");
  while (!body.empty()) {
    const std::size_t nl = body.find('\n');
    const std::string_view line = trim(body.substr(0, nl));
    // A last line without a newline empties the body, which ends the loop.
    body = nl == std::string_view::npos ? std::string_view{} : body.substr(nl + 1);
    if (line.empty()) continue;
    if (!is_version(line)) return err("latest-version file: not a version");
    return std::string(line);
  }
  return err("latest-version file: no version");
}

bool is_newer(std::string_view published, std::string_view current) {
  const auto a = parts(published);
  const auto b = parts(current);
  // The first difference decides: 1.10 beats 1.9 because 10 > 9, while 1.2 and 1.2.0 never differ
  // and give false.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace kelvo::update_check
