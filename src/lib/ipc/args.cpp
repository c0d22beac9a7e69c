/*
 * Turns a call's raw payload into typed values, or into one rejection text. decode_args walks the
 * row's specs and looks up each key in the payload, which may be scanned message text or a JSON
 * tree. A member found as text is parsed and then takes the same route through decode_one as a
 * tree member, except a JSON argument, which stays text. The as_ helpers return a bare reason, and
 * decode_args puts the key and command in front of it. The resulting Args owns its values and
 * clears texts, bytes and text lists when destroyed.
 */
#include "lib/ipc/args.hpp"

#include <string.h>

#include <cmath>
#include <stdexcept>

#include "common/json_read.hpp"
#include "common/json_write.hpp"
#include "common/secret.hpp"

namespace kelvo::lib {
namespace {

using shell::Json;

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // The replace handler substitutes U+FFFD for invalid UTF-8; the default strict handler would
    // throw while the error text is being built.
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Result<std::string> as_text(const Json& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::uint64_t> as_u64(const Json& v) {
  // is_number_integer also holds for unsigned values, so these are taken first; a signed one, such
  // as a parsed -1, reaches the refusal below.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return err("invalid value: integer `" + v.dump() + "`, expected u64");
  if (v.is_number_float()) {
    // The range is tested before the cast, since converting a double outside it is undefined
    // behaviour. 1e3 gives 1000, while 1.5 fails the floor test and 1e20 the upper bound.
    const double d = v.get<double>();
    // JSON.stringify writes large whole numbers in exponent form; those are still whole.
    if (d >= 0 && d < 18446744073709551616.0 && std::floor(d) == d) return static_cast<std::uint64_t>(d);
  }
  return err(invalid_type(v, "u64"));
}

Result<shell::Bytes> as_bytes(const Json& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  shell::Bytes out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (e.is_number_unsigned() || e.is_number_integer()) {
      if (e.is_number_integer() && !e.is_number_unsigned())
        return err("invalid value: " + describe(e) + ", expected u8");
      auto n = e.get<std::uint64_t>();
      // Tested at full width: the cast below would turn 256 into 0.
      if (n > 255) return err("invalid value: " + describe(e) + ", expected u8");
      out.push_back(static_cast<std::uint8_t>(n));
    } else {
      return err(invalid_type(e, "u8"));
    }
  }
  return out;
}

// One element that is not a string refuses the whole list; an empty array gives an empty list.
Result<std::vector<std::string>> as_texts(const Json& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return err(invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<ArgValue> decode_one(Json& v, ArgType type) {
  switch (type) {
    case ArgType::Text: {
      auto r = as_text(v);
      if (!r) return err(r.error());
      return ArgValue(std::move(r).value());
    }
    case ArgType::Path: {
      auto r = as_text(v);
      if (!r) return err(r.error());
      // The search covers the string's full length, so a NUL in the middle is found as well.
      if (r->find('\0') != std::string::npos) return err("invalid value: a path with a NUL character");
      return ArgValue(std::move(r).value());
    }
    case ArgType::Bytes: {
      auto r = as_bytes(v);
      if (!r) return err(r.error());
      return ArgValue(std::move(r).value());
    }
    case ArgType::TextList: {
      auto r = as_texts(v);
      if (!r) return err(r.error());
      return ArgValue(std::move(r).value());
    }
    case ArgType::U64: {
      auto r = as_u64(v);
      if (!r) return err(r.error());
      return ArgValue(r.value());
    }
    case ArgType::Json: {
      // A tree from inside the program: the writer's text of it.
      SecretBytes text;
      if (auto r = write_json(v, text); !r) return err("invalid value: " + r.error());
      return ArgValue(JsonText(std::move(text)));
    }
  }
  return err("unknown argument type");
}

// One argument's value as the page sent it; the message was checked when it was read.
Result<ArgValue> decode_text(std::string_view text, const JsonScan& scanned, ArgType type) {
  // Taken before any parsing: the member's text is copied along with its scan, and no tree is
  // built.
  if (type == ArgType::Json) {
    return ArgValue(JsonText(SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), scanned));
  }
  // Small values: read as a tree, decoded as one, wiped.
  auto v = parse_json(text);
  if (!v) return err(v.error());
  // Runs on every way out, after the result is built; the result holds copies, so wiping the tree
  // leaves it intact.
  JsonWiper wipe(*v);
  return decode_one(*v, type);
}

// A bytes payload or a non-object has no members. In a tree, a key holding null counts as present,
// so an optional Text given null is refused, not treated as left out.
bool has_member(const shell::CallArgs& raw, std::string_view key) {
  if (const auto* t = std::get_if<shell::ArgsText>(&raw)) return t->is_object() && t->find(key) != nullptr;
  if (const auto* j = std::get_if<Json>(&raw)) return j->is_object() && j->find(key) != j->end();
  return false;
}

}  // namespace

// A moved-from Args has an empty vector, so only the last owner has anything to wipe.
Args::~Args() {
  for (auto& [key, v] : values_) {
    if (auto* s = std::get_if<std::string>(&v)) wipe(*s);
    if (auto* b = std::get_if<shell::Bytes>(&v); b && !b->empty()) explicit_bzero(b->data(), b->size());
    if (auto* l = std::get_if<std::vector<std::string>>(&v)) {
      for (auto& s : *l) wipe(s);
    }
  }
}

// Takes the first match in push order. The reference holds only until the next push, which may
// reallocate the vector.
ArgValue& Args::at(std::string_view key) {
  for (auto& [k, v] : values_) {
    if (k == key) return v;
  }
  throw std::out_of_range("no argument " + std::string(key));
}

const ArgValue& Args::at(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  throw std::out_of_range("no argument " + std::string(key));
}

// The result keeps views of the spec keys, not copies, so the text behind them must outlive it.
Result<Args> decode_args(std::string_view command, const std::vector<ArgSpec>& specs, shell::CallArgs& raw) {
  Args out;
  for (const auto& a : specs) {
    auto frame = [&](const std::string& e) {
      return err("invalid args `" + std::string(a.key) + "` for command `" + std::string(command) + "`: " + e);
    };
    auto missing = [&] {
      return frame("command " + std::string(command) + " missing required key " + std::string(a.key));
    };
    // Only a member named by the key gives an optional argument a value.
    if (a.optional && !has_member(raw, a.key)) {
      out.push(a.key, std::monostate{});
      continue;
    }
    // Optional arguments were skipped above, so a bytes payload is refused only once a required
    // argument is reached.
    if (std::holds_alternative<shell::Bytes>(raw)) {
      return frame("command " + std::string(command) + " expected a value for key " + std::string(a.key) +
                   " but the IPC call used a bytes payload");
    }
    Result<ArgValue> v = err("");
    if (auto* t = std::get_if<shell::ArgsText>(&raw)) {
      const auto* m = t->is_object() ? t->find(a.key) : nullptr;
      if (!m) return missing();
      v = decode_text(t->text(*m), m->scan, a.type);
    } else {
      Json& obj = std::get<Json>(raw);
      auto it = obj.is_object() ? obj.find(a.key) : obj.end();
      if (!obj.is_object() || it == obj.end()) return missing();
      v = decode_one(*it, a.type);
    }
    if (!v) return frame(v.error());
    out.push(a.key, std::move(v).value());
  }
  return out;
}

}  // namespace kelvo::lib
