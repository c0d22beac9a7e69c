#include "common/json_scan.hpp"

#include <algorithm>
#include <charconv>
#include <thread>
#include <vector>

#include "common/json_bytes.hpp"
#include "common/json_read.hpp"
#include "common/pieces.hpp"
#include "common/utf8.hpp"

namespace kelvo {

Result<JsonScan> scan_json(std::string_view text, int max_depth) {
  JsonScan found;
  try {
    const auto parts = detail::scan_in_parts(text, max_depth, &found);
    std::size_t end = parts ? *parts : detail::scan_value(text, 0, 0, max_depth, &found);
    const std::size_t last = end;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '\n' || text[end] == '\r'))
      ++end;
    if (end != last) found.canonical = false;
    if (end != text.size()) throw detail::JsonFault{"trailing characters" + detail::position_of(text, end)};
  } catch (const detail::JsonFault& f) {
    return err(f.text);
  }
  return found;
}

namespace detail {

std::string position_of(std::string_view s, std::size_t offset) {
  std::size_t line = 1, start = 0;
  const std::size_t end = std::min(offset, s.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (s[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(end - start);
}

// --- the one-pass scanner ------------------------------------------------------

namespace {

constexpr std::size_t kNoStop = static_cast<std::size_t>(-1);
constexpr std::string_view kEntriesKey = "entries";

// A part of the top-level "entries" list scanned on its own. It begins at a
// value of that list, or at the text's start, and ends at the value `stop`,
// or at the text's end. A scan that meets anything else (the stop inside
// another value, the list closing early) stops with Mismatch.
struct Part {
  bool inside = false;
  std::size_t stop = kNoStop;
};

struct Mismatch {};

class Scanner {
 public:
  Scanner(std::string_view s, int max_depth, JsonScan* found) : s_(s), max_(max_depth), found_(found) {}

  std::size_t run(std::size_t p, int depth, const Part* part = nullptr);

  bool canonical() const { return canonical_; }
  // The payload shape as this scan saw it; unset when it met no such member.
  bool top_object = false;
  std::optional<bool> entries, settings;

 public:
  struct Frame {
    bool object = false;
    bool has_prev = false;
    std::string_view prev;  // the last key, decoded: into the text or into buf
    SecretBytes buf;
  };

 private:
  [[noreturn]] void fail(const std::string& what, std::size_t at) const { throw JsonFault{what + position_of(s_, at)}; }
  void space(std::size_t& p) {
    if (p < s_.size() && json_space(s_[p])) {
      canonical_ = false;
      while (p < s_.size() && json_space(s_[p])) ++p;
    }
  }
  // At the opening quote; answers the offset past the closing one. `escaped`
  // tells whether the text held any escape.
  std::size_t string(std::size_t p, bool& escaped);
  std::size_t number(std::size_t p);
  std::size_t literal(std::size_t p, std::string_view word);
  unsigned hex4(std::size_t& p, bool& lower);
  void key_order(Frame& f, std::size_t open, std::size_t close, bool escaped);

  std::string_view s_;
  int max_;
  JsonScan* found_;
  bool canonical_ = true;
  SecretBytes key_scratch_;
};

unsigned Scanner::hex4(std::size_t& p, bool& lower) {
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    if (p >= s_.size()) fail("EOF while parsing a string", p);
    const char c = s_[p];
    int h = -1;
    if (c >= '0' && c <= '9') h = c - '0';
    if (c >= 'a' && c <= 'f') h = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') h = c - 'A' + 10, lower = false;
    if (h < 0) fail("invalid escape", p);
    v = v * 16 + static_cast<unsigned>(h);
    ++p;
  }
  return v;
}

std::size_t Scanner::string(std::size_t p, bool& escaped) {
  const std::size_t n = s_.size();
  ++p;  // the opening quote
  for (;;) {
    p = plain_run_end(s_, p);
    if (p >= n) fail("EOF while parsing a string", p);
    const auto c = static_cast<unsigned char>(s_[p]);
    if (c == '"') return p + 1;
    if (c == '\\') {
      escaped = true;
      if (++p >= n) fail("EOF while parsing a string", p);
      const char e = s_[p++];
      switch (e) {
        case '"':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': break;
        case '/': canonical_ = false; break;
        case 'u': {
          bool lower = true;
          unsigned cp = hex4(p, lower);
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape", p);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (p + 1 >= n || s_[p] != '\\' || s_[p + 1] != 'u') fail("lone leading surrogate in hex escape", p);
            p += 2;
            const unsigned lo = hex4(p, lower);
            if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape", p);
            canonical_ = false;
            break;
          }
          // The writer escapes only control characters this way, in lower case.
          if (cp >= 0x20 || !lower || cp == '\b' || cp == '\f' || cp == '\n' || cp == '\r' || cp == '\t') {
            canonical_ = false;
          }
          break;
        }
        default: fail("invalid escape", p - 1);
      }
      continue;
    }
    if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string", p);
    const std::size_t len = utf8_sequence(s_, p);
    if (len == 0) fail("invalid unicode code point", p);
    p += len;
  }
}

std::size_t Scanner::number(std::size_t p) {
  const std::size_t start = p, n = s_.size();
  bool negative = false, fraction = false;
  auto digit = [&] { return p < n && s_[p] >= '0' && s_[p] <= '9'; };
  if (s_[p] == '-') negative = true, ++p;
  if (!digit()) fail("invalid number", p);
  if (s_[p] == '0') {
    if (++p, digit()) fail("invalid number", p);
  } else {
    while (digit()) ++p;
  }
  if (p < n && s_[p] == '.') {
    fraction = true;
    if (++p, !digit()) fail("invalid number", p);
    while (digit()) ++p;
  }
  if (p < n && (s_[p] == 'e' || s_[p] == 'E')) {
    fraction = true;
    ++p;
    if (p < n && (s_[p] == '+' || s_[p] == '-')) ++p;
    if (!digit()) fail("invalid number", p);
    while (digit()) ++p;
  }
  const char* first = s_.data() + start;
  const char* last = s_.data() + p;
  if (!fraction) {
    // Whole numbers the reader keeps as integers print back as they came, but "-0" prints as "0".
    if (negative) {
      std::int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) {
        if (v == 0) canonical_ = false;
        return p;
      }
    } else {
      std::uint64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) return p;
    }
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) fail("number out of range", p);
  if (canonical_) {
    // Canonical only as the writer prints it: shortest form, a fraction kept a fraction.
    char buf[64];
    auto w = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view t(buf, static_cast<std::size_t>(w.ptr - buf));
    const bool plain = t.find_first_of(".e") == std::string_view::npos;
    const std::string_view token(first, static_cast<std::size_t>(last - first));
    if (plain ? !(token.size() == t.size() + 2 && token.substr(0, t.size()) == t && token.substr(t.size()) == ".0")
              : token != t) {
      canonical_ = false;
    }
  }
  return p;
}

std::size_t Scanner::literal(std::size_t p, std::string_view word) {
  if (s_.substr(p, word.size()) != word) {
    std::size_t k = 0;
    while (p + k < s_.size() && k < word.size() && s_[p + k] == word[k]) ++k;
    if (p + k >= s_.size()) fail("EOF while parsing a value", p + k);
    fail("expected ident", p + k);
  }
  return p + word.size();
}

void Scanner::key_order(Frame& f, std::size_t open, std::size_t close, bool escaped) {
  std::string_view key = s_.substr(open + 1, close - open - 2);
  bool in_scratch = false;
  if (escaped) {
    key_scratch_.reset();
    // Decode through the reader; the scanner has already checked the text.
    JsonReader sub(s_.substr(open, close - open));
    sub.read_string(key_scratch_);
    key = key_scratch_.view();
    in_scratch = true;
  }
  // Strictly ascending byte order, as the writer's map gives; a repeated key is not canonical either.
  if (f.has_prev && !(f.prev < key)) canonical_ = false;
  f.has_prev = true;
  if (in_scratch) {
    f.buf.reset();
    f.buf.append(key);
    f.prev = f.buf.view();
  } else {
    f.prev = key;
  }
}

// The frames at a value of the top-level "entries" list.
bool in_entries_list(const std::vector<Scanner::Frame>& stack) {
  return stack.size() == 2 && stack[0].object && stack[0].has_prev && stack[0].prev == kEntriesKey && !stack[1].object;
}

std::size_t Scanner::run(std::size_t p, int depth, const Part* part) {
  const std::size_t n = s_.size();
  const std::size_t stop = part ? part->stop : kNoStop;
  const bool bounded_list = part && part->inside && stop != kNoStop;
  std::vector<Frame> stack;
  // The payload shape: which top-level key the value being read belongs to.
  enum { Other, Entries, Settings } slot = Other;
  if (part && part->inside) {
    // As a scan from the start stands at a value of the list.
    Frame& top = stack.emplace_back();
    top.object = true;
    top.has_prev = true;
    top.prev = kEntriesKey;
    stack.emplace_back();
    top_object = true;
  } else {
    space(p);
  }
  for (;;) {
    // A value starts here.
    if (stack.size() == 2 && p >= stop) {
      if (p != stop || !in_entries_list(stack)) throw Mismatch{};
      return p;
    }
    const std::size_t level = static_cast<std::size_t>(depth) + stack.size();
    if (level > static_cast<std::size_t>(max_)) fail("recursion limit exceeded", p);
    if (p >= n) fail("EOF while parsing a value", p);
    const char c = s_[p];
    if (stack.size() == 1 && slot != Other) {
      (slot == Entries ? entries : settings) = (slot == Entries ? c == '[' : c == '{');
      slot = Other;
    }
    bool opened = false;
    switch (c) {
      case '{':
      case '[': {
        if (level == static_cast<std::size_t>(depth) && c == '{') top_object = true;
        ++p;
        space(p);
        const char close = c == '{' ? '}' : ']';
        if (p < n && s_[p] == close) {
          ++p;
          break;
        }
        stack.emplace_back().object = c == '{';
        opened = true;
        break;
      }
      case '"': {
        bool escaped = false;
        p = string(p, escaped);
        break;
      }
      case 't': p = literal(p, "true"); break;
      case 'f': p = literal(p, "false"); break;
      case 'n': p = literal(p, "null"); break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          p = number(p);
          break;
        }
        fail("expected value", p);
    }
    if (!opened) {
      // After a value: close containers, or move to the next member.
      for (;;) {
        if (stack.empty()) {
          if (stop != kNoStop) throw Mismatch{};
          if (found_ && !part) {
            found_->canonical = canonical_;
            found_->payload_shape = top_object && entries.value_or(false) && settings.value_or(false);
          }
          return p;
        }
        Frame& f = stack.back();
        space(p);
        if (p >= n) fail(f.object ? "EOF while parsing an object" : "EOF while parsing a list", p);
        const char close = f.object ? '}' : ']';
        if (s_[p] == close) {
          ++p;
          stack.pop_back();
          if (bounded_list && stack.size() < 2) throw Mismatch{};
          continue;
        }
        if (s_[p] != ',') fail(f.object ? "expected `,` or `}`" : "expected `,` or `]`", p);
        ++p;
        space(p);
        if (p < n && s_[p] == close) fail("trailing comma", p);
        break;
      }
    }
    Frame& f = stack.back();
    if (f.object) {
      space(p);
      if (p >= n) fail("EOF while parsing an object", p);
      if (s_[p] != '"') fail("key must be a string", p);
      bool escaped = false;
      const std::size_t open = p;
      p = string(p, escaped);
      if (found_) key_order(f, open, p, escaped);
      if (stack.size() == 1) {
        const std::string_view key = f.has_prev ? f.prev : std::string_view();
        slot = key == "entries" ? Entries : key == "settings" ? Settings : Other;
      }
      space(p);
      if (p >= n) fail("EOF while parsing an object", p);
      if (s_[p] != ':') fail("expected `:`", p);
      ++p;
    }
    space(p);
  }
}

// Where the parts begin: values of the top-level "entries" list found by
// their text alone, `},{"K":` with K the first entry's first key. A guess may
// be wrong; the scan of the part before it then says so.
std::vector<std::size_t> part_starts(std::string_view s, std::size_t parts) {
  constexpr std::string_view kHead = "{\"entries\":[{\"";
  std::vector<std::size_t> starts;
  if (!s.starts_with(kHead)) return starts;
  const std::size_t key_end = s.find('"', kHead.size());
  if (key_end == std::string_view::npos || key_end - kHead.size() > 64) return starts;
  const std::string_view key = s.substr(kHead.size(), key_end - kHead.size());
  if (key.empty() || key.find('\\') != std::string_view::npos) return starts;
  const std::string needle = "},{\"" + std::string(key) + "\":";
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t from = std::max(s.size() / parts * k, starts.empty() ? 0 : starts.back() + 1);
    const std::size_t at = s.find(needle, from);
    if (at == std::string_view::npos) break;
    starts.push_back(at + 2);
  }
  return starts;
}

}  // namespace

// A long list is scanned in parts on several threads. Each part begins as a
// scan from the start stands at that point, and the part before it must end
// exactly there, so together they are the one scan from the start; anything
// else, faults included, leaves it to that scan.
std::optional<std::size_t> scan_in_parts(std::string_view text, int max_depth, JsonScan* found) {
  constexpr std::size_t kPartBytes = 512 * 1024;
  const std::size_t parts =
      std::min<std::size_t>({4, std::max(1u, std::thread::hardware_concurrency()), text.size() / kPartBytes});
  if (parts < 2 || max_depth < 2) return std::nullopt;
  const std::vector<std::size_t> starts = part_starts(text, parts);
  if (starts.empty()) return std::nullopt;
  struct Outcome {
    bool ok = false;
    std::size_t end = 0;
    bool canonical = false;
    std::optional<bool> entries, settings;
  };
  const auto scan_part = [text, max_depth](Part part, std::size_t from) {
    Outcome o;
    JsonScan seen;
    Scanner s(text, max_depth, &seen);
    try {
      o.end = s.run(from, 0, &part);
      o.ok = true;
    } catch (const JsonFault&) {
    } catch (const Mismatch&) {
    } catch (const std::exception&) {
      // Left to the one scan from the start, which says what went wrong.
    }
    o.canonical = s.canonical();
    o.entries = s.entries;
    o.settings = s.settings;
    return o;
  };
  // Part 0 from the text's start, then one from each guessed start.
  std::vector<Outcome> outcome(starts.size() + 1);
  run_pieces(outcome.size(), starts.size(), [&](std::size_t k) {
    outcome[k] = k == 0 ? scan_part(Part{false, starts[0]}, 0)
                        : scan_part(Part{true, k < starts.size() ? starts[k] : kNoStop}, starts[k - 1]);
  });
  bool ok = true, canonical = true;
  std::optional<bool> entries, settings;
  std::size_t end = 0;
  for (const Outcome& o : outcome) {
    ok = ok && o.ok;
    canonical = canonical && o.canonical;
    if (o.entries) entries = o.entries;
    if (o.settings) settings = o.settings;
    end = o.end;
  }
  if (!ok) return std::nullopt;
  if (found) {
    found->canonical = canonical;
    found->payload_shape = entries.value_or(false) && settings.value_or(false);
  }
  return end;
}

std::size_t scan_value(std::string_view text, std::size_t pos, int depth, int max_depth, JsonScan* found) {
  Scanner s(text, max_depth, found);
  return s.run(pos, depth);
}

}  // namespace detail
}  // namespace kelvo
