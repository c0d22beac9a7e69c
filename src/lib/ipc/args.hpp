#pragma once
// A command's arguments: what each row of the table expects, and the values
// decoded from the page's message, read by their keys.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json_scan.hpp"
#include "common/result.hpp"
#include "shell/bridge.hpp"

namespace kelvo::lib {

// Path: a text naming a file, refused when it holds a NUL (the system would
// read only the part before it, a different file).
enum class ArgType { Text, Path, Bytes, TextList, U64, Json };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  // An optional key may be left out; the body then finds no value there.
  bool optional = false;
};

// A JSON argument stays text, as the page sent it (a vault payload is
// thousands of texts): its body parses it only when it must.
// std::monostate: an optional key that was left out.
using ArgValue =
    std::variant<std::string, shell::Bytes, std::vector<std::string>, std::uint64_t, JsonText, std::monostate>;

// Decoded arguments under the row's keys. Texts, bytes and JSON may be
// secrets (passwords, attached files, the vault): they are wiped when the call
// ends. Asking for a key the row does not have, or for the wrong type, throws.
class Args {
 public:
  Args() = default;
  Args(Args&&) = default;
  Args& operator=(Args&&) = default;
  ~Args();

  std::string& text(std::string_view key) { return std::get<std::string>(at(key)); }
  shell::Bytes& bytes(std::string_view key) { return std::get<shell::Bytes>(at(key)); }
  std::vector<std::string>& texts(std::string_view key) { return std::get<std::vector<std::string>>(at(key)); }
  std::uint64_t u64(std::string_view key) const { return std::get<std::uint64_t>(at(key)); }
  JsonText& json(std::string_view key) { return std::get<JsonText>(at(key)); }
  // False for an optional key the page left out.
  bool has(std::string_view key) const { return !std::holds_alternative<std::monostate>(at(key)); }
  std::size_t size() const { return values_.size(); }
  void push(std::string_view key, ArgValue v) { values_.emplace_back(key, std::move(v)); }

 private:
  ArgValue& at(std::string_view key);
  const ArgValue& at(std::string_view key) const;

  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// Decodes every listed argument in order; the first failure gives the full
// rejection text. JSON-valued arguments are copied out of the message as text.
Result<Args> decode_args(std::string_view command, const std::vector<ArgSpec>& specs, shell::CallArgs& raw);

}  // namespace kelvo::lib
