/*
 * Steps over one JSON value by moving a single offset through the text, checking grammar, escapes,
 * UTF-8 and number range and storing nothing but the open brackets. skip_json_value sets up a
 * Skipper, whose value() loop picks the token checks; each starts at the current offset and leaves
 * it just past what it accepted. A fault is thrown from wherever it is found and caught once, at
 * the outer function, so the offset at the moment of the throw is the position reported. Move the
 * offset before failing and the reported position moves too.
 */
#include "common/json_skip.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/codec.hpp"

namespace kelvo::detail {
namespace {

// Holds a bare pointer. The texts given to fail() are string literals, so the pointer stays good
// after the Skipper is gone.
struct Fault {
  const char* text;
};

class Skipper {
 public:
  Skipper(std::string_view s, std::size_t pos) : s_(s), pos_(pos) {}

  std::size_t pos() const { return pos_; }

  // One value at `depth` whose containers may nest down to `max_depth`.
  void value(int depth, int max_depth) {
    // Open containers, innermost last: '{' or '['. Never deeper than the limit.
    std::vector<char> open;
    // What the grammar expects next. For `[1]`, Value opens the array and stays Value, reads the
    // 1, then After closes the bracket and, with nothing left open, returns.
    enum { Value, Key, After } next = Value;
    for (;;) {
      switch (next) {
        case Value: {
          // The level is the starting depth plus the containers open. With depth 0 and max_depth
          // 2, `[[[]]]` passes because the innermost array sits at level 2, while `[[[1]]]` fails
          // at the 1.
          if (depth + static_cast<int>(open.size()) > max_depth) fail("recursion limit exceeded");
          ws();
          const int c = peek();
          if (c == '{' || c == '[') {
            ++pos_;
            ws();
            // An empty container is closed here without being pushed, so the Key and Value states
            // can insist on a real member.
            if (peek() == (c == '{' ? '}' : ']')) {
              ++pos_;
              next = After;
            } else {
              open.push_back(static_cast<char>(c));
              next = c == '{' ? Key : Value;
            }
          } else {
            scalar();
            next = After;
          }
          break;
        }
        case Key: {
          ws();
          if (at_end()) fail("EOF while parsing an object");
          if (s_[pos_] != '"') fail("key must be a string");
          string();
          ws();
          if (at_end()) fail("EOF while parsing an object");
          if (s_[pos_] != ':') fail("expected `:`");
          ++pos_;
          next = Value;
          break;
        }
        case After: {
          // Returning before white space is skipped leaves the offset directly after the value;
          // what follows it is the caller's concern.
          if (open.empty()) return;
          ws();
          const bool object = open.back() == '{';
          const char close = object ? '}' : ']';
          if (at_end()) fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
          if (s_[pos_] == close) {
            ++pos_;
            // The state stays After, since the container just closed is itself a finished value
            // inside its parent.
            open.pop_back();
            break;
          }
          if (s_[pos_] != ',') fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
          ++pos_;
          ws();
          // At the end of the text peek() gives -1, which matches no bracket, so the next state
          // reports the end instead.
          if (peek() == close) fail("trailing comma");
          next = object ? Key : Value;
          break;
        }
      }
    }
  }

  [[noreturn]] static void fail(const char* text) { throw Fault{text}; }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  // The cast keeps bytes from 0x80 up positive; without it a 0xFF byte could pass for the -1 that
  // means end of text.
  int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }
  bool digit() const { return !at_end() && s_[pos_] >= '0' && s_[pos_] <= '9'; }

  void ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  void scalar() {
    const int c = peek();
    switch (c) {
      case -1: fail("EOF while parsing a value");
      case '"': string(); return;
      case 't': literal("true"); return;
      case 'f': literal("false"); return;
      case 'n': literal("null"); return;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          number();
          return;
        }
        fail("expected value");
    }
  }

  void literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return;
    }
    // Moves to the first byte that differs, so `trux` is faulted at its x and `tr` at the end of
    // the text.
    std::size_t k = 0;
    while (pos_ + k < s_.size() && k < word.size() && s_[pos_ + k] == word[k]) ++k;
    pos_ += k;
    if (at_end()) fail("EOF while parsing a value");
    fail("expected ident");
  }

  void number() {
    const std::size_t start = pos_;
    bool negative = false, fraction = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (!digit()) fail("invalid number");
    // A leading zero must stand alone: `0` and `0.5` pass, `01` fails at the 1.
    if (s_[pos_] == '0') {
      ++pos_;
      if (digit()) fail("invalid number");
    } else {
      while (digit()) ++pos_;
    }
    if (peek() == '.') {
      fraction = true;
      ++pos_;
      if (!digit()) fail("invalid number");
      while (digit()) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      fraction = true;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digit()) fail("invalid number");
      while (digit()) ++pos_;
    }
    // The same range rule as the building reader: a whole number that fits
    // 64 bits, or else a finite double.
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    // A whole number too big for 64 bits falls through to the double: 18446744073709551616 is
    // accepted that way, while 1e999 is refused, with the offset already past its last digit.
    if (!fraction) {
      if (negative) {
        std::int64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) return;
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) return;
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) fail("number out of range");
  }

  // Each digit shifts the value by four bits, so `00e9` gives 233. On a bad digit the offset stays
  // on it.
  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) fail("EOF while parsing a string");
      const char c = s_[pos_];
      int h = -1;
      if (c >= '0' && c <= '9') h = c - '0';
      if (c >= 'a' && c <= 'f') h = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') h = c - 'A' + 10;
      if (h < 0) fail("invalid escape");
      v = v * 16 + static_cast<unsigned>(h);
      ++pos_;
    }
    return v;
  }

  // False for quotes, backslashes, control characters and bytes from 0x80 up, which are the cases
  // string() must look at one by one.
  static bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

  // Length of the UTF-8 sequence at pos_, or 0 when it is not one.
  std::size_t utf8_length() const {
    const auto b0 = static_cast<unsigned char>(s_[pos_]);
    std::size_t n = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4;
    // The length test has to come before substr, which would silently shorten a sequence cut off
    // by the end of the text.
    if (n == 0 || pos_ + n > s_.size()) return 0;
    return valid_utf8(s_.substr(pos_, n)) ? n : 0;
  }

  // At the opening quote.
  void string() {
    ++pos_;
    for (;;) {
      if (at_end()) fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return;
      }
      if (c == '\\') {
        ++pos_;
        if (at_end()) fail("EOF while parsing a string");
        // The offset passes the escape letter here so that hex4 starts on the first digit; the
        // default case steps back to point at the letter.
        switch (s_[pos_++]) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
          case 'u': {
            const unsigned cp = hex4();
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
                fail("lone leading surrogate in hex escape");
              }
              pos_ += 2;
              const unsigned lo = hex4();
              if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
            }
            break;
          }
          default: --pos_; fail("invalid escape");
        }
        continue;
      }
      if (plain(c)) {
        ++pos_;
        while (pos_ < s_.size() && plain(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        continue;
      }
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      const std::size_t n = utf8_length();
      if (n == 0) fail("invalid unicode code point");
      pos_ += n;
    }
  }

  std::string_view s_;
  std::size_t pos_;
};

}  // namespace

SkipResult skip_json_value(std::string_view text, std::size_t pos, int depth, int max_depth) {
  // Declared outside the try block so the handler can still read where the offset stopped.
  Skipper k(text, pos);
  try {
    k.value(depth, max_depth);
  } catch (const Fault& f) {
    return {k.pos(), f.text};
  }
  return {k.pos(), nullptr};
}

}  // namespace kelvo::detail
