/*
 * Parses JSON by recursive descent, moving a single offset, pos_, through the text. parse_json
 * runs a whole document: read_into builds the value, calling itself for members and elements, and
 * expect_end rejects leftovers. Faults are thrown as JsonFault from wherever they occur, and
 * parse_json turns them into an error result; code that uses the reader directly must catch them
 * itself. One scratch buffer serves the keys and texts read_into decodes at every depth, so its
 * contents must be copied out before the next read.
 */
#include "common/json_read.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/json_bytes.hpp"
#include "common/utf8.hpp"

namespace kelvo {

Result<nlohmann::json> parse_json(std::string_view text) {
  nlohmann::json out;
  try {
    detail::JsonReader r(text);
    r.skip_ws();
    r.read_into(out, 0);
    r.expect_end();
  } catch (const detail::JsonFault& f) {
    // A fault can leave a half-built tree holding decoded texts, so it is wiped before the error
    // is returned.
    wipe_json(out);
    return err(f.text);
  }
  return out;
}

namespace detail {

std::string JsonReader::position() const { return position_of(s_, pos_); }

// The position comes from pos_, so callers move it to the offending character before failing.
void JsonReader::fail(const std::string& what) const { throw JsonFault{what + position()}; }

void JsonReader::skip_ws() {
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

void JsonReader::expect(char c, const char* what) {
  skip_ws();
  if (at_end()) fail(std::string("EOF while parsing ") + what);
  if (s_[pos_] != c) fail(std::string("expected `") + c + "`");
  ++pos_;
}

void JsonReader::read_key(SecretBytes& out) {
  skip_ws();
  if (at_end()) fail("EOF while parsing an object");
  if (peek() != '"') fail("key must be a string");
  // read_string appends, so without this reset a buffer reused for the next key would still begin
  // with the last one.
  out.reset();
  read_string(out);
  expect(':', "an object");
}

bool JsonReader::more_members() {
  skip_ws();
  if (at_end()) fail("EOF while parsing an object");
  if (peek() == '}') {
    ++pos_;
    return false;
  }
  if (peek() != ',') fail("expected `,` or `}`");
  ++pos_;
  skip_ws();
  // Catches {"a":1,} here; any other wrong character, or the end of the text, is left for read_key
  // to report.
  if (peek() == '}') fail("trailing comma");
  return true;
}

void JsonReader::expect_end() {
  skip_ws();
  if (!at_end()) fail("trailing characters");
}

unsigned JsonReader::read_hex4() {
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) fail("EOF while parsing a string");
    const char c = s_[pos_];
    int h = -1;
    if (c >= '0' && c <= '9') h = c - '0';
    if (c >= 'a' && c <= 'f') h = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') h = c - 'A' + 10;
    if (h < 0) fail("invalid escape");
    // Most significant digit first: "00e9" goes 0, 0, 14, 233.
    v = v * 16 + static_cast<unsigned>(h);
    ++pos_;
  }
  return v;
}

bool JsonReader::read_plain_string(std::string_view& out) {
  const std::size_t end = plain_run_end(s_, pos_ + 1);
  // The run also stops at a backslash, a control character or a non-ASCII byte. Only a closing
  // quote means the text can be handed out as a view into the input; otherwise pos_ still stands
  // at the opening quote, ready for read_string.
  if (end >= s_.size() || s_[end] != '"') return false;
  out = s_.substr(pos_ + 1, end - pos_ - 1);
  pos_ = end + 1;
  return true;
}

void JsonReader::read_string(SecretBytes& out) {
  ++pos_;  // the opening quote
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
      const char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = read_hex4();
          // A low surrogate is valid only as the second half of a pair, which the branch below
          // consumes.
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              fail("lone leading surrogate in hex escape");
            }
            pos_ += 2;
            const std::uint32_t lo = read_hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        // Steps back so that the reported position is the bad escape letter, which was already
        // read past.
        default: --pos_; fail("invalid escape");
      }
      continue;
    }
    if (plain_json_byte(c)) {
      // The byte at pos_ is known to be plain, so the search starts after it and the run copied is
      // at least one byte long.
      const std::size_t end = plain_run_end(s_, pos_ + 1);
      out.append(s_.data() + pos_, end - pos_);
      pos_ = end;
      continue;
    }
    if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
    // The length of a well-formed UTF-8 sequence, which is copied unchanged; zero marks a
    // malformed one.
    const std::size_t n = utf8_sequence(s_, pos_);
    if (n == 0) fail("invalid unicode code point");
    out.append(s_.data() + pos_, n);
    pos_ += n;
  }
}

Number JsonReader::read_number() {
  const std::size_t start = pos_;
  bool negative = false, fraction = false;
  auto digit = [&] { return !at_end() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  if (!digit()) fail("invalid number");
  if (s_[pos_] == '0') {
    ++pos_;
    // Rejects leading zeros such as 01, while 0 and 0.5 pass.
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
    // An exponent makes the number a Float even when its value is whole, as in 1e2.
    fraction = true;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!digit()) fail("invalid number");
    while (digit()) ++pos_;
  }
  const char* first = s_.data() + start;
  const char* last = s_.data() + pos_;
  Number n{Number::Float};
  // Whole numbers stay exact while they fit 64 bits. One that doesn't, such as
  // 18446744073709551616, falls through to the double below and may lose digits.
  if (!fraction) {
    if (negative) {
      std::int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) {
        n.kind = Number::Negative;
        n.i = v;
        return n;
      }
    } else {
      std::uint64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) {
        n.kind = Number::Unsigned;
        n.u = v;
        return n;
      }
    }
  }
  auto r = std::from_chars(first, last, n.d);
  // A value such as 1e999 fails here instead of being stored as infinity.
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(n.d)) fail("number out of range");
  return n;
}

void JsonReader::read_literal(std::string_view word) {
  if (s_.substr(pos_, word.size()) != word) {
    // Point at the first character that differs.
    std::size_t k = 0;
    while (pos_ + k < s_.size() && k < word.size() && s_[pos_ + k] == word[k]) ++k;
    // For "nulx" the fault is placed at the x; for a text ending in "nul" it is reported as an
    // early end.
    pos_ += k;
    if (at_end()) fail("EOF while parsing a value");
    fail("expected ident");
  }
  pos_ += word.size();
}

void JsonReader::read_into(nlohmann::json& out, int depth) {
  // The outermost value has depth 0, so with a limit of 128 a value inside 128 containers is read
  // and one inside 129 fails. The limit also bounds the call stack.
  if (depth > max_depth_) fail("recursion limit exceeded");
  skip_ws();
  const int c = peek();
  switch (c) {
    case -1: fail("EOF while parsing a value");
    case '{': {
      ++pos_;
      out = nlohmann::json::object();
      skip_ws();
      if (peek() == '}') {
        ++pos_;
        return;
      }
      do {
        read_key(scratch_);
        // The key is copied into the object before the recursion below reuses scratch_. Nothing
        // else is added to this object meanwhile, so the reference stays valid.
        auto& slot = out[std::string(scratch_.view())];
        wipe_json(slot);  // a repeated key: the earlier value goes
        slot = nullptr;
        read_into(slot, depth + 1);
      } while (more_members());
      return;
    }
    case '[': {
      ++pos_;
      out = nlohmann::json::array();
      skip_ws();
      if (peek() == ']') {
        ++pos_;
        return;
      }
      for (;;) {
        // The placeholder lets the element be built in place, so after a fault whatever was read
        // of it is still reachable from the root for wiping.
        out.push_back(nullptr);
        read_into(out.back(), depth + 1);
        skip_ws();
        if (at_end()) fail("EOF while parsing a list");
        if (peek() == ']') {
          ++pos_;
          return;
        }
        if (peek() != ',') fail("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (peek() == ']') fail("trailing comma");
      }
    }
    case '"': {
      scratch_.reset();
      read_string(scratch_);
      out = std::string(scratch_.view());
      return;
    }
    case 't':
      read_literal("true");
      out = true;
      return;
    case 'f':
      read_literal("false");
      out = false;
      return;
    case 'n':
      read_literal("null");
      out = nullptr;
      return;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        const Number n = read_number();
        if (n.kind == Number::Unsigned) {
          out = n.u;
        } else if (n.kind == Number::Negative) {
          out = n.i;
        } else {
          out = n.d;
        }
        return;
      }
      fail("expected value");
  }
}

// Scans the full text from pos_, so faults carry positions in the whole document. The null result
// pointer means nothing is recorded about the value's form.
void JsonReader::skip_value(int depth) { pos_ = scan_value(s_, pos_, depth, max_depth_, nullptr); }

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Negative: return "integer `" + std::to_string(n.i) + "`";
    case Number::Float: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, n.d);
      std::string t(buf, r.ptr);
      // The shortest form of 1.0 is "1", so ".0" is added to keep it from reading like an integer;
      // 1.5 and 1e+30 stay as they are.
      if (t.find_first_of(".e") == std::string::npos) t += ".0";
      return "floating point `" + t + "`";
    }
  }
  return "number";
}

std::string JsonReader::describe_and_skip(int depth) {
  skip_ws();
  // The first character picks the wording, but the value is still read to its end, so a malformed
  // one throws its own fault instead of being described.
  switch (peek()) {
    case '"': {
      SecretBytes text;
      read_string(text);
      return "string \"" + std::string(text.view()) + "\"";
    }
    case '{': skip_value(depth); return "map";
    case '[': skip_value(depth); return "sequence";
    case 't': read_literal("true"); return "boolean `true`";
    case 'f': read_literal("false"); return "boolean `false`";
    case 'n': read_literal("null"); return "null";
    default: {
      const int c = peek();
      if (c == '-' || (c >= '0' && c <= '9')) return describe_number(read_number());
      skip_value(depth);  // fails with the reader's own text
      return "value";
    }
  }
}

}  // namespace detail
}  // namespace kelvo
