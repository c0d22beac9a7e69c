// What web services answer, over arbitrary bytes: the icon links of a home
// page, a breached-password range answer and the latest-version file. Each
// reader stays in its bounds and answers only what its rules allow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "breach/range_answer.hpp"
#include "check.hpp"
#include "favicon/candidates.hpp"
#include "update_check/version_file.hpp"

namespace {

// The prefix must be given in lower case, since only s is folded. The ":" in the prefixes already
// has bit 0x20 set, so folding leaves it alone.
bool starts_with_ci(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if ((s[i] | 0x20) != p[i]) return false;
  return true;
}

void icon_links(std::string_view page) {
  const auto list = kelvo::favicon::extract_icon_candidates(page, "https://site.test/dir/");
  FUZZ_CHECK(list.size() <= kelvo::favicon::kMaxPageCandidates, "%zu candidates", list.size());
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& c = list[i];
    FUZZ_CHECK(c.kind == 1 || c.kind == 3, "kind %u", c.kind);
    FUZZ_CHECK(!c.url.empty() && c.url.find('\0') == std::string::npos, "url %s", c.url.c_str());
    FUZZ_CHECK(!starts_with_ci(c.url, "data:") && !starts_with_ci(c.url, "javascript:"), "%s", c.url.c_str());
    // Compares the exact text, so two links differing only in case count as different.
    FUZZ_CHECK(seen.insert(c.url).second, "twice: %s", c.url.c_str());
    // Higher kind comes first, then larger size within a kind; ties are allowed. A kind 3 of size
    // 16 may therefore stand before a kind 1 of size 256, but not after it.
    if (i) {
      const auto& p = list[i - 1];
      FUZZ_CHECK(p.kind > c.kind || (p.kind == c.kind && p.size >= c.size), "out of order at %zu", i);
    }
  }
}

void range_answer(std::string_view body) {
  auto t = kelvo::breach::parse_range_answer(body);
  // The scan kept to a few suffixes agrees with the table, the first line's among them.
  std::string first(body.substr(0, std::min<std::size_t>(body.size(), 35)));
  // A short body is padded to the 35 characters of a suffix, and the loop below folds to upper
  // case because the table's keys are upper case. When the body opens with a kept line, this makes
  // the comparison cover a real count and not just zeros.
  first.resize(35, '0');
  for (char& ch : first)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  // The first view points into the string above, which must not change from here on.
  const std::string_view asked[] = {first, "0000000000000000000000000000000000A"};
  auto counts = kelvo::breach::counts_in_range_answer(body, asked);
  FUZZ_CHECK(counts.ok() == t.ok(), "the scan and the table disagree on the answer");
  if (t) {
    // Reading the counts is allowed here because the check above has shown that both readers
    // succeeded together.
    for (std::size_t i = 0; i < 2; ++i) {
      auto it = t->find(std::string(asked[i]));
      FUZZ_CHECK((*counts)[i] == (it == t->end() ? 0 : it->second), "count of %s", std::string(asked[i]).c_str());
    }
  }
  if (!t) return;
  FUZZ_CHECK(!t->empty(), "an empty table passed");
  for (const auto& [suffix, count] : *t) {
    // With zero counts left out of the table, a missing suffix and a count of 0 mean the same,
    // which the comparison above relies on.
    FUZZ_CHECK(count > 0, "count 0 kept");
    FUZZ_CHECK(suffix.size() == 35, "suffix %s", suffix.c_str());
    for (char ch : suffix)
      FUZZ_CHECK((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'), "suffix %s", suffix.c_str());
  }
}

void version_file(std::string_view body) {
  auto v = kelvo::update_check::parse_version_file(body);
  if (!v) return;
  FUZZ_CHECK(!v->empty() && v->size() <= kelvo::update_check::kMaxVersionLineChars, "%s", v->c_str());
  // The version has to be one unbroken piece of the body, not text put together or altered by the
  // reader.
  FUZZ_CHECK(body.find(*v) != std::string_view::npos, "%s not in the body", v->c_str());
  using kelvo::update_check::is_newer;
  FUZZ_CHECK(!is_newer(*v, *v), "%s newer than itself", v->c_str());
  // Both answers may be false, as for "0.1.16" itself; only both being true breaks the ordering.
  FUZZ_CHECK(!(is_newer(*v, "0.1.16") && is_newer("0.1.16", *v)), "%s both ways", v->c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  icon_links(bytes);
  range_answer(bytes);
  version_file(bytes);
  return 0;
}
