#include "breach/range_answer.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <cstring>

#include "common/secret.hpp"

namespace kelvo::breach {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// An unsigned 64-bit decimal with an optional leading "+"; 0 when unreadable,
// which skips the line just as a padding count does.
std::uint64_t read_count(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return n;
}

// Calls `line(suffix, count)` for every well-formed line with a count above
// 0, in order; what parse_range_answer and counts_in_range_answer share.
template <class OnLine>
void scan_lines(std::string_view body, OnLine&& line_found) {
  while (!body.empty()) {
    const std::size_t nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    body = nl == std::string_view::npos ? std::string_view{} : body.substr(nl + 1);
    line = trim(line);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view suffix = line.substr(0, colon);
    // Only a 35-digit suffix can ever match; anything else (an HTML page served
    // with 200, say) is not an answer line.
    if (suffix.size() != 35) continue;
    bool hex = true;
    for (char c : suffix) hex = hex && is_hex(c);
    if (!hex) continue;
    const std::uint64_t count = read_count(trim(line.substr(colon + 1)));
    if (count == 0) continue;
    line_found(suffix, count);
  }
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_suffix(std::string_view line_suffix, std::string_view asked) {
  if (asked.size() != line_suffix.size()) return false;
  for (std::size_t i = 0; i < 35; ++i)
    if (upper(line_suffix[i]) != asked[i]) return false;
  return true;
}

}  // namespace

HashText::~HashText() { wipe(hex_.data(), hex_.size()); }

HashText sha1_hex_upper(std::span<const std::uint8_t> bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HashText out;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr) != 1 || len != 20) {
    wipe(md, sizeof md);
    std::abort();  // SHA-1 is always there in libcrypto's default provider
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  char* p = out.data();
  for (unsigned i = 0; i < 20; ++i) {
    p[2 * i] = kHex[md[i] >> 4];
    p[2 * i + 1] = kHex[md[i] & 0xF];
  }
  wipe(md, sizeof md);
  return out;
}

HashText sha1_hex_upper(std::string_view bytes) {
  return sha1_hex_upper(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<SuffixTable> parse_range_answer(std::string_view body) {
  if (body.size() > kMaxRangeAnswerBytes) return err("range answer: over 1 MiB");
  SuffixTable table;
  scan_lines(body, [&](std::string_view suffix, std::uint64_t count) {
    std::string key(suffix);
    for (char& c : key) c = upper(c);
    table.insert_or_assign(std::move(key), count);
  });
  if (table.empty()) return err("range answer: no count above 0");
  return table;
}

Result<std::vector<std::uint64_t>> counts_in_range_answer(std::string_view body,
                                                          std::span<const std::string_view> suffixes) {
  if (body.size() > kMaxRangeAnswerBytes) return err("range answer: over 1 MiB");
  std::vector<std::uint64_t> counts(suffixes.size(), 0);
  bool any = false;
  auto take = [&](std::string_view suffix, std::uint64_t count) {
    any = true;
    for (std::size_t i = 0; i < suffixes.size(); ++i)
      if (same_suffix(suffix, suffixes[i])) counts[i] = count;  // a later line wins
  };
  // Until the first good line, every line is read in full; after it, only a
  // line whose first 35 digits (past its blanks) spell an asked suffix can
  // change anything, and the rest cost a look at their first digit or two.
  while (!body.empty() && !any) {
    const std::size_t nl = body.find('\n');
    scan_lines(body.substr(0, nl), take);
    body = nl == std::string_view::npos ? std::string_view{} : body.substr(nl + 1);
  }
  const char* p = body.data();
  const char* const end = p + body.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* const stop = nl ? nl : end;
    const std::string_view line(p, static_cast<std::size_t>(stop - p));
    p = nl ? nl + 1 : end;
    std::size_t lead = 0;
    while (lead < line.size() && is_space(line[lead])) ++lead;
    if (line.size() - lead < 35) continue;
    const std::string_view head = line.substr(lead, 35);
    bool maybe = false;
    for (const auto& asked : suffixes) maybe = maybe || same_suffix(head, asked);
    if (maybe) scan_lines(line, take);
  }
  if (!any) return err("range answer: no count above 0");
  return counts;
}

std::uint64_t count_for(const SuffixTable& table, const HashText& hash) {
  std::string key(hash.suffix());
  auto it = table.find(key);
  wipe(key);
  return it == table.end() ? 0 : it->second;
}

}  // namespace kelvo::breach
