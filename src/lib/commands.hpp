#pragma once
// The program's 56 commands: one table of name, kind, arguments, injected
// states and body. A later module binds its bodies here.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/codec.hpp"
#include "common/result.hpp"
#include "shell/bridge.hpp"

namespace kelvo::commands {

enum class Kind { Sync, Async };
enum class ArgType { Text, Bytes, TextList, U64, Json };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

enum class StateId { GlobeHash, FaviconCacheLock, ClearState, AutoLockState, VaultSession, GoogleDriveState, InstanceLockState };

struct StateSpec {
  std::string_view param;  // the name the unregistered-state text uses
  StateId id;
};

// A JSON argument stays text, as the page sent it (a vault payload is
// thousands of texts): its body parses it only when it must.
using ArgValue = std::variant<std::string, shell::Bytes, std::vector<std::string>, std::uint64_t, JsonText>;

// Decoded arguments in row order. Texts, bytes and JSON may be secrets
// (passwords, attached files, the vault): they are wiped when the call ends.
class Args {
 public:
  Args() = default;
  Args(Args&&) = default;
  Args& operator=(Args&&) = default;
  ~Args();

  std::string& text(std::size_t i) { return std::get<std::string>(values_.at(i)); }
  shell::Bytes& bytes(std::size_t i) { return std::get<shell::Bytes>(values_.at(i)); }
  std::vector<std::string>& texts(std::size_t i) { return std::get<std::vector<std::string>>(values_.at(i)); }
  std::uint64_t u64(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
  JsonText& json(std::size_t i) { return std::get<JsonText>(values_.at(i)); }
  std::size_t size() const { return values_.size(); }
  void push(ArgValue v) { values_.push_back(std::move(v)); }

 private:
  std::vector<ArgValue> values_;
};

struct Call {
  std::string_view command;
  shell::AppHandle app;
  Args args;
};

using Reply = Result<shell::Json>;
using SyncBody = std::function<Reply(Call&)>;
// Runs on the runtime; calls done exactly once when it finishes.
using AsyncBody = std::function<void(Call&, std::function<void(Reply)> done)>;

struct Command {
  std::string_view name;
  Kind kind;
  std::vector<ArgSpec> args;
  std::vector<StateSpec> states;
  SyncBody sync;    // for Kind::Sync; empty while the body is not built
  AsyncBody async;  // for Kind::Async; empty while the body is not built
};

const std::vector<Command>& table();

// Exact, case-sensitive match.
const Command* find(const std::vector<Command>& table, std::string_view name);

// Decodes every listed argument in order; the first failure gives the full
// rejection text. JSON-valued arguments are copied out of the message as text.
Result<Args> decode(const Command& cmd, shell::CallArgs& raw);

// Answers whether it knew the command; a known command is answered through call.reply.
bool dispatch_with(const std::vector<Command>& table, shell::Invoke& call);

// Rows whose bodies are still to be built.
std::vector<std::string_view> unbuilt(const std::vector<Command>& table);

}  // namespace kelvo::commands

namespace kelvo {
// The program's dispatcher over the full table.
bool dispatch(shell::Invoke& call);
}  // namespace kelvo
