#pragma once
// One row of the command table and the dispatcher that serves it: decodes the
// arguments, checks the injected states and runs the body on the thread its
// kind asks for.
#include <functional>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "lib/ipc/args.hpp"
#include "shell/bridge.hpp"

namespace kelvo::lib {

enum class Kind { Sync, Async };

enum class StateId {
  GlobeHash,
  FaviconCacheLock,
  ClearState,
  AutoLockState,
  VaultSession,
  GoogleDriveState,
  InstanceLockState
};

struct StateSpec {
  std::string_view param;  // the name the unregistered-state text uses
  StateId id;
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
  SyncBody sync;    // for Kind::Sync
  AsyncBody async;  // for Kind::Async
};

// Exact, case-sensitive match.
const Command* find(const std::vector<Command>& table, std::string_view name);

// The command's arguments, as decode_args reads them.
Result<Args> decode(const Command& cmd, shell::CallArgs& raw);

// Answers whether it knew the command; a known command is answered through
// call.reply. A body that throws is answered with a plain failure text and
// logged as one line on standard error (the command's name and the
// exception's type only).
bool dispatch_with(const std::vector<Command>& table, shell::Invoke& call);

// Inside a catch block: one line on standard error naming what ended and the
// exception's type, never its text (which may quote a secret).
void log_exception(std::string_view what);

}  // namespace kelvo::lib
