#pragma once
// The program's 56 commands: one table of name, kind, arguments, injected
// states and body. A later module binds its bodies here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json_scan.hpp"
#include "common/result.hpp"
#include "shell/bridge.hpp"

namespace kelvo::commands {

enum class Kind { Sync, Async };
// Path: a text naming a file, refused when it holds a NUL (the system would
// read only the part before it, a different file).
enum class ArgType { Text, Path, Bytes, TextList, U64, Json };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  // An optional key may be left out; the body then finds no value there.
  bool optional = false;
};

enum class StateId { GlobeHash, FaviconCacheLock, ClearState, AutoLockState, VaultSession, GoogleDriveState, InstanceLockState };

struct StateSpec {
  std::string_view param;  // the name the unregistered-state text uses
  StateId id;
};

// A JSON argument stays text, as the page sent it (a vault payload is
// thousands of texts): its body parses it only when it must.
// std::monostate: an optional key that was left out.
using ArgValue = std::variant<std::string, shell::Bytes, std::vector<std::string>, std::uint64_t, JsonText, std::monostate>;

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
  bool has(std::size_t i) const { return !std::holds_alternative<std::monostate>(values_.at(i)); }
  std::size_t size() const { return values_.size(); }
  void push(ArgValue v) { values_.push_back(std::move(v)); }

 private:
  std::vector<ArgValue> values_;
};

using Reply = Result<shell::Json>;
// Answers a call; callable from any thread, the first answer counts.
using Done = std::function<void(Reply)>;

// One decoded call. Held by a shared pointer for as long as a body needs it,
// so work that finishes after the dispatcher returned still reads live arguments.
struct Call : std::enable_shared_from_this<Call> {
  Call(std::string_view command, shell::AppHandle app, Args args, Done answer)
      : command(command), app(std::move(app)), args(std::move(args)), answer_(std::move(answer)) {}

  std::string_view command;
  shell::AppHandle app;
  Args args;

  // For a synchronous body that hands the end of its work on (to the runtime's
  // blocking pool, say) and returns Deferred: the call's answer. It keeps the
  // call alive until it is given; one dropped unanswered rejects the call.
  Done defer() {
    return [self = shared_from_this()](Reply r) { self->answer_(std::move(r)); };
  }

 private:
  Done answer_;
};

// What a synchronous body returns when it answers later through Call::defer.
struct Deferred {};
using SyncAnswer = std::variant<Reply, Deferred>;

// Runs on the main thread inside the dispatcher.
using SyncBody = std::function<SyncAnswer(Call&)>;
// Runs on the runtime; calls done exactly once when it finishes, possibly
// later and from another thread (keep the call to read its arguments then).
using AsyncBody = std::function<void(std::shared_ptr<Call>, Done done)>;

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

// Answers whether it knew the command; a known command is answered through
// call.reply. A body that throws is answered with a plain failure text and
// logged as one line on standard error (the command's name and the
// exception's type only).
bool dispatch_with(const std::vector<Command>& table, shell::Invoke& call);

// Rows whose bodies are still to be built.
std::vector<std::string_view> unbuilt(const std::vector<Command>& table);

}  // namespace kelvo::commands

namespace kelvo {
// The program's dispatcher over the full table.
bool dispatch(shell::Invoke& call);
}  // namespace kelvo
