/*
 * Turns a JSON tree into compact text by walking it depth first and appending straight to the
 * caller's buffer. write_value calls itself for elements and members, and sends strings and keys
 * through the same escaping routine that append_json_string exposes. An error ends the walk and is
 * passed up level by level, but what was already appended stays in the buffer, so the output is
 * complete only on success.
 */
#include "common/json_write.hpp"

#include <charconv>
#include <cmath>

#include "common/json_bytes.hpp"
#include "common/json_scan.hpp"
#include "common/utf8.hpp"

namespace kelvo {

using detail::plain_run_end;
using detail::utf8_sequence;

namespace {

// These overloads let one template serve both buffer types, so escapes come out the same in each.
void put(SecretBytes& out, const char* p, std::size_t n) { out.append(p, n); }
void put(std::string& out, const char* p, std::size_t n) { out.append(p, n); }

template <class Out>
Result<void> append_json_text(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  put(out, "\"", 1);
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = i;
    i = plain_run_end(s, i);
    put(out, s.data() + run, i - run);
    if (i == n) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence(s, i);
      if (len == 0) return err("invalid UTF-8 in a text at byte " + std::to_string(i));
      put(out, s.data() + i, len);
      i += len;
      continue;
    }
    switch (c) {
      // sizeof counts the closing zero byte of the literal, hence the minus one here and below.
      case '"': put(out, "\\\"", sizeof "\\\"" - 1); break;
      case '\\': put(out, "\\\\", sizeof "\\\\" - 1); break;
      case '\b': put(out, "\\b", sizeof "\\b" - 1); break;
      case '\f': put(out, "\\f", sizeof "\\f" - 1); break;
      case '\n': put(out, "\\n", sizeof "\\n" - 1); break;
      case '\r': put(out, "\\r", sizeof "\\r" - 1); break;
      case '\t': put(out, "\\t", sizeof "\\t" - 1); break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        put(out, u, 6);
      }
    }
    ++i;
  }
  put(out, "\"", 1);
  return {};
}

}  // namespace

Result<void> append_json_string(SecretBytes& out, std::string_view s) { return append_json_text(out, s); }
Result<void> append_json_string(std::string& out, std::string_view s) { return append_json_text(out, s); }

namespace {

Result<void> write_value(const nlohmann::json& v, SecretBytes& out, int depth) {
  using T = nlohmann::json::value_t;
  // What the reader would refuse is never written.
  if (depth > kMaxJsonDepth) return err("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  // Roomy enough for the longest 64-bit integer (20 characters) or shortest-form double (24),
  // which is why the to_chars calls below use only the end pointer.
  char num[64];
  switch (v.type()) {
    case T::null: out.append(std::string_view("null")); return {};
    case T::boolean: out.append(std::string_view(v.get<bool>() ? "true" : "false")); return {};
    case T::number_unsigned: {
      auto r = std::to_chars(num, num + sizeof num, v.get<std::uint64_t>());
      out.append(num, static_cast<std::size_t>(r.ptr - num));
      return {};
    }
    case T::number_integer: {
      auto r = std::to_chars(num, num + sizeof num, v.get<std::int64_t>());
      out.append(num, static_cast<std::size_t>(r.ptr - num));
      return {};
    }
    case T::number_float: {
      const double d = v.get<double>();
      // JSON has no spelling for infinity or NaN, so they become null and do not read back as
      // numbers.
      if (!std::isfinite(d)) {
        out.append(std::string_view("null"));
        return {};
      }
      // Without a precision, to_chars gives the fewest digits that read back as the same double.
      // 1.0 prints as `1` and gains `.0` below; 1e+30 already has an `e` and is left alone.
      auto r = std::to_chars(num, num + sizeof num, d);
      std::string_view t(num, static_cast<std::size_t>(r.ptr - num));
      out.append(t);
      // Keep it a fraction on the way back in.
      if (t.find_first_of(".e") == std::string_view::npos) out.append(std::string_view(".0"));
      return {};
    }
    case T::string: return append_json_string(out, v.get_ref<const std::string&>());
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (auto r = write_value(e, out, depth + 1); !r) return r;
      }
      out.push_back(']');
      return {};
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      // nlohmann::json keeps its objects in a std::map by default, so this walk meets the keys in
      // ascending byte order (`Z` before `a`) with no sorting here.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (auto r = append_json_string(out, it.key()); !r) return r;
        out.push_back(':');
        if (auto r = write_value(it.value(), out, depth + 1); !r) return r;
      }
      out.push_back('}');
      return {};
    }
    case T::binary: return err("binary values have no JSON form");
    case T::discarded: return err("a discarded value has no JSON form");
  }
  return err("unknown JSON value");
}

}  // namespace

Result<void> write_json(const nlohmann::json& value, SecretBytes& out) { return write_value(value, out, 0); }

}  // namespace kelvo
