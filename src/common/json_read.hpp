#pragma once
// A strict JSON reader over text in memory, for the envelope and the payload.
// Texts it decodes pass through a wiping scratch buffer.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/json_scan.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"

namespace kelvo {

// Exactly one JSON value, optionally surrounded by white space, nested at most
// kMaxJsonDepth deep. Object keys given twice keep the last value. Failure
// text: the fault and its position.
Result<nlohmann::json> parse_json(std::string_view text);

namespace detail {

struct Number {
  enum Kind { Unsigned, Negative, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

class JsonReader {
 public:
  static constexpr int kMaxDepth = 128;  // kMaxJsonDepth

  explicit JsonReader(std::string_view text, int max_depth = kMaxDepth) : s_(text), max_depth_(max_depth) {}

  // Every method below throws JsonFault.
  void skip_ws();
  int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }
  void bump() { ++pos_; }
  bool at_end() const { return pos_ >= s_.size(); }
  std::size_t offset() const { return pos_; }
  void skip_to(std::size_t offset) { pos_ = offset; }
  std::string_view rest() const { return s_.substr(pos_); }
  [[noreturn]] void fail(const std::string& what) const;

  void expect(char c, const char* what);  // after white space
  // Inside an object, after `{` or `,`: the next key into `out`, and its `:`.
  void read_key(SecretBytes& out);
  // After a member's value: true when another member follows, false once
  // past the closing `}`.
  bool more_members();
  void read_string(SecretBytes& out);  // at the opening quote
  // At the opening quote: a text with no escapes and only ASCII is answered
  // in place and read past; otherwise false, and nothing is read.
  bool read_plain_string(std::string_view& out);
  Number read_number();
  void skip_value(int depth);                      // checks the value without building it
  void read_into(nlohmann::json& out, int depth);  // wipe `out` if this throws
  // A one-word description of the value starting here, then skipped ("map", "sequence", ...).
  std::string describe_and_skip(int depth);
  void expect_end();  // only white space may follow

 private:
  void read_literal(std::string_view word);
  unsigned read_hex4();
  std::string position() const;

  std::string_view s_;
  int max_depth_;
  std::size_t pos_ = 0;
  SecretBytes scratch_;  // reused for every text; wiped between uses and at the end
};

// At a string value (white space first): its text; anything else fails as
// "invalid type: ..., expected <what>". A text with no escapes is copied once
// from the input, unwiped: only for texts that are not secret.
inline std::string read_text(JsonReader& r, int depth = 1, const char* what = "a string") {
  r.skip_ws();
  if (r.peek() != '"') r.fail("invalid type: " + r.describe_and_skip(depth) + ", expected " + what);
  if (std::string_view plain; r.read_plain_string(plain)) return std::string(plain);
  SecretBytes b;
  r.read_string(b);
  return std::string(b.view());
}

// Just past an object's `{`: hands each key, with the offset where it starts,
// to `member`, which reads the value. Returns past the closing `}`.
template <class Member>
void read_members(JsonReader& r, Member member) {
  r.skip_ws();
  if (r.peek() == '}') {
    r.bump();
    return;
  }
  SecretBytes key;
  do {
    r.skip_ws();
    const std::size_t key_at = r.offset();
    r.read_key(key);
    member(key.view(), key_at);
  } while (r.more_members());
}

// Walks one object, handing each key to `field`; false from it means "skip".
template <class Field>
void read_object(JsonReader& r, const char* type, int depth, Field field) {
  r.skip_ws();
  if (r.peek() != '{') r.fail("invalid type: " + r.describe_and_skip(depth) + ", expected " + type);
  r.bump();
  read_members(r, [&](std::string_view key, std::size_t) {
    if (!field(key)) r.skip_value(depth + 1);
  });
}

std::string describe_number(const Number& n);

}  // namespace detail
}  // namespace kelvo
