#pragma once
// One answer of the breached-password range search, and the hash it is matched
// against. Nothing here touches the network.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

namespace kelvo::breach {

// SHA-1 of a password as 40 upper-case hex digits; the 5-digit prefix is all
// that is ever sent. Wiped when it goes.
class HashText {
 public:
  HashText() { hex_.fill('0'); }
  HashText(const HashText& o) : hex_(o.hex_) {}
  HashText& operator=(const HashText& o) {
    hex_ = o.hex_;
    return *this;
  }
  ~HashText();

  std::string_view text() const { return {hex_.data(), hex_.size()}; }
  std::string_view prefix() const { return text().substr(0, 5); }
  std::string_view suffix() const { return text().substr(5); }
  char* data() { return hex_.data(); }

 private:
  std::array<char, 40> hex_;
};

HashText sha1_hex_upper(std::span<const std::uint8_t> bytes);
HashText sha1_hex_upper(std::string_view bytes);

// Suffix (35 upper-case hex digits) -> count, counts above 0 only.
using SuffixTable = std::unordered_map<std::string, std::uint64_t>;

// Padded answers run to a few tens of KiB; anything past this is not one.
inline constexpr std::size_t kMaxRangeAnswerBytes = std::size_t{1} << 20;

// Reads "SUFFIX:COUNT" lines (LF or CR LF, blanks around a line or a count,
// lower-case hex and a leading "+" allowed; padding lines with count 0 and
// malformed lines skipped; a later line for the same suffix wins). An answer
// over kMaxRangeAnswerBytes, or one without a single well-formed line with a
// count above 0, is a failure: it tells nothing about the passwords asked.
Result<SuffixTable> parse_range_answer(std::string_view body);

// The same reading, kept to the suffixes asked (35 upper-case hex digits
// each): one count per asked suffix, in order, 0 when the answer does not
// hold it. Fails exactly where parse_range_answer fails, with the same text.
// Builds no table of the answer's other lines.
Result<std::vector<std::uint64_t>> counts_in_range_answer(std::string_view body,
                                                          std::span<const std::string_view> suffixes);

// The count the table holds for the hash, 0 when its suffix is not there.
std::uint64_t count_for(const SuffixTable& table, const HashText& hash);

}  // namespace kelvo::breach
