/*
 * Checks, without any network, how a password is hashed and how a range answer, lines of hash
 * suffix and count, is read. The hash splits into a prefix to ask for and a suffix to look up. One
 * reader builds a table of all suffixes, the other returns counts for the asked ones only, and the
 * last test holds the two to the same results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "breach/range_answer.hpp"

using kelvo::breach::count_for;
using kelvo::breach::counts_in_range_answer;
using kelvo::breach::kMaxRangeAnswerBytes;
using kelvo::breach::parse_range_answer;
using kelvo::breach::sha1_hex_upper;

namespace {
const std::string kA = "0018A45C4D1DEF81644B54AB7F969B88D65";  // 35 digits
const std::string kB = "00D4F6E8FA6EECAD2A3AA415EEC418D38EC";
}  // namespace

TEST(BreachHash, UpperHexOfSha1) {
  EXPECT_EQ(sha1_hex_upper(std::string_view("password")).text(), "5B471832015FA1C0345C6DCA049587F81D97175B");
  EXPECT_EQ(sha1_hex_upper(std::string_view("")).text(), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  auto h = sha1_hex_upper(std::string_view("password"));
  // The 40 digits split into 5 and 35, and the suffix has the length of the keys in an answer.
  EXPECT_EQ(h.prefix(), "5BAA6");
  EXPECT_EQ(h.suffix(), "1E4C9B93F3F0682250B6CF8331B7EE68FD8");
}

TEST(BreachRange, ReadsLines) {
  std::string lower = kB;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // kB is read once, as 7, despite lower case, blanks and a plus sign; its later lines hold a
  // negative number, 2^64 and a letter, so they are skipped and 7 stands. kA goes from 3 to 12.
  const std::string body = kA + ":3\r\n" + "  " + lower + ": +7  \n" + kA + ":0\n" +  // padding line
                           "\n" + "no colon here\n" + kA.substr(1) + ":9\n" +         // 34 digits
                           "ZZ" + kA.substr(2) + ":9\n" + kB + ":-1\n" + kB + ":18446744073709551616\n" + kB + ":x\n" +
                           kA + ":12";  // a later line wins
  auto t = parse_range_answer(body);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->size(), 2u);
  EXPECT_EQ(t->at(kA), 12u);
  EXPECT_EQ(t->at(kB), 7u);
  // The largest 64-bit count is still accepted; one more is the overflow skipped above.
  EXPECT_EQ(parse_range_answer(kA + ":18446744073709551615").value().at(kA), 18446744073709551615u);
}

TEST(BreachRange, AnswersThatTellNothingFail) {
  // At least one well-formed line with a non-zero count is needed. "Retry-After: 2" has a colon
  // and a number, but its left side is no suffix.
  const std::string cases[] = {
      "",
      "\n\r\n  \n",
      kA + ":0\n" + kB + ":0\r\n",  // padding only
      "<html><body>Rate limited: 429</body></html>",
      "Retry-After: 2\n",
  };
  for (const auto& body : cases) EXPECT_FALSE(parse_range_answer(body).ok()) << body;
}

TEST(BreachRange, OverOneMebibyteFails) {
  // The first line is good, so only the size can make this answer fail.
  std::string body = kA + ":5\n";
  while (body.size() <= kMaxRangeAnswerBytes) body += kB + ":0\n";
  EXPECT_FALSE(parse_range_answer(body).ok());
  // Exactly the limit is allowed. The cut may split the last line, which does no harm because the
  // first one still counts.
  body.resize(kMaxRangeAnswerBytes);
  EXPECT_TRUE(parse_range_answer(body).ok());
}

TEST(BreachRange, CountForHash) {
  auto h = sha1_hex_upper(std::string_view("password"));
  auto t = parse_range_answer(std::string(h.suffix()) + ":42\n" + kA + ":1");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(count_for(*t, h), 42u);
  // A suffix missing from the table counts as 0, not as an error.
  EXPECT_EQ(count_for(*t, sha1_hex_upper(std::string_view("other"))), 0u);
}

// The scan kept to the asked suffixes reads exactly what the whole table
// holds, and refuses exactly the answers the table refuses, with its text.
TEST(BreachRange, CountsOfAskedSuffixesMatchTheTable) {
  std::string lower = kB;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string kC = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
  std::string huge = kA + ":5\n";
  while (huge.size() <= kMaxRangeAnswerBytes) huge += kB + ":0\n";
  // No expected counts are listed, because parse_range_answer supplies them for each body.
  const std::string bodies[] = {
      kA + ":3\r\n" + "  " + lower + ": +7  \n" + kA + ":0\n" + kB + ":x\n" + kA + ":12",
      kA + ":18446744073709551615",
      // After the first good line: blanks before a suffix, a digit too many, a
      // blank before the colon, a short line, the last line without its end.
      kC + ":1\n\t\v" + lower + ":6\r\n" + kA + "0:4\n" + kA + " :4\n" + kA.substr(0, 20) + "\n \f" + kA + ":9",
      kA.substr(1) + ":9\n" + kB + ":-1\n" + kC + ":2\n",
      "",
      kA + ":0\n" + kB + ":0\r\n",
      "<html><body>Rate limited: 429</body></html>",
      huge,
  };
  // kA is asked twice: results go by position, so both slots must be filled.
  const std::vector<std::string_view> asked = {kA, kB, kC, kA};
  for (const auto& body : bodies) {
    auto table = parse_range_answer(body);
    auto counts = counts_in_range_answer(body, asked);
    // Fatal on a mismatch, since the lines below read the value or error of both results.
    ASSERT_EQ(counts.ok(), table.ok()) << body.substr(0, 80);
    if (!table.ok()) {
      EXPECT_EQ(counts.error(), table.error());
      continue;
    }
    ASSERT_EQ(counts->size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      auto it = table->find(std::string(asked[i]));
      EXPECT_EQ((*counts)[i], it == table->end() ? 0u : it->second) << asked[i] << " in " << body.substr(0, 80);
    }
  }
  // Asking for nothing succeeds with an empty list when the answer itself is usable.
  EXPECT_EQ(counts_in_range_answer(kA + ":4", {}).value(), std::vector<std::uint64_t>{});
}
