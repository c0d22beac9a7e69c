/*
 * Serves one call from the page against a command table. dispatch_with finds the row and runs a
 * Sync command in place, or moves the call into a runtime task for an Async one. Both go through
 * serve, which turns an exception into a rejection, and run_command, which decodes the arguments,
 * checks the states and hands the body a Call. The answer travels back through the Done built
 * there.
 */
#include "lib/ipc/dispatch.hpp"

#include <cstdio>
#include <string>

#include "common/secret.hpp"
#include "lib/states.hpp"
#include "shell/exception_name.hpp"
#include "shell/runtime.hpp"

namespace kelvo::lib {
namespace {

using shell::Json;

// try_state is chosen by type at compile time, so each id is mapped by hand; an id without a case
// counts as unregistered and its commands are refused.
bool registered(const shell::AppHandle& app, StateId id) {
  switch (id) {
    case StateId::GlobeHash: return app.try_state<GlobeHash>() != nullptr;
    case StateId::FaviconCacheLock: return app.try_state<FaviconCacheLock>() != nullptr;
    case StateId::ClearState: return app.try_state<kelvo::ClearState>() != nullptr;
    case StateId::AutoLockState: return app.try_state<kelvo::AutoLockState>() != nullptr;
    case StateId::VaultSession: return app.try_state<kelvo::vault::VaultSession>() != nullptr;
    case StateId::GoogleDriveState: return app.try_state<kelvo::google_drive::GoogleDriveState>() != nullptr;
    case StateId::InstanceLockState: return app.try_state<kelvo::instance_lock::InstanceLockState>() != nullptr;
  }
  return false;
}

// Decodes, checks the states and runs the body; answers through reply.
void run_command(const Command& cmd, shell::Invoke& call) {
  auto args = decode(cmd, call.args);
  // Wiped before the result is looked at, so a failed decode clears the tree too.
  if (auto* j = std::get_if<Json>(&call.args)) kelvo::wipe_json(*j);
  if (!args) return call.reply.reject(args.error());
  for (const auto& s : cmd.states) {
    if (!registered(call.app, s.id)) {
      return call.reply.reject("state not managed for field `" + std::string(s.param) + "` on command `" +
                               std::string(cmd.name) + "`. You must call `.manage()` before using this command");
    }
  }
  // Captures its own copy of the reply, because a body may answer after this function has
  // returned.
  Done answer = [reply = call.reply](Reply r) {
    if (r) {
      reply.resolve(std::move(r).value());
    } else {
      reply.reject(r.error());
    }
  };
  // Has to be owned by a shared_ptr: Call::defer uses shared_from_this, which throws otherwise.
  auto c = std::make_shared<Call>(cmd.name, call.app, std::move(args).value(), answer);
  if (cmd.kind == Kind::Sync) {
    SyncAnswer a = cmd.sync(*c);
    if (auto* r = std::get_if<Reply>(&a)) answer(std::move(*r));
    return;  // Deferred: the body holds the answer
  }
  cmd.async(std::move(c), std::move(answer));
}

// No exception ends the process: the call is refused and one line names the
// command and the exception's type (never its text, which may quote a secret).
void serve(const Command& cmd, shell::Invoke& call) {
  try {
    run_command(cmd, call);
  } catch (...) {
    log_exception("command " + std::string(cmd.name));
    // The exception may have come out of decoding, ahead of the wipe in run_command.
    if (auto* j = std::get_if<Json>(&call.args)) kelvo::wipe_json(*j);
    call.reply.reject("command " + std::string(cmd.name) + " failed unexpectedly");
  }
}

}  // namespace

void log_exception(std::string_view what) {
  std::fprintf(stderr, "ipc: %s ended with an exception (%s)\n", std::string(what).c_str(),
               shell::current_exception_name().c_str());
  std::fflush(stderr);
}

// The result points into the table, and an Async task keeps that pointer, so the table must stay
// in place until the task ends.
const Command* find(const std::vector<Command>& table, std::string_view name) {
  for (const auto& c : table) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

Result<Args> decode(const Command& cmd, shell::CallArgs& raw) { return decode_args(cmd.name, cmd.args, raw); }

bool dispatch_with(const std::vector<Command>& table, shell::Invoke& call) {
  const Command* cmd = find(table, call.name);
  if (!cmd) return false;
  if (cmd->kind == Kind::Sync) {
    serve(*cmd, call);
  } else {
    // The whole message moves into the task; argument errors are answered from there.
    shell::Runtime::get().spawn([cmd, call = std::move(call)]() mutable { serve(*cmd, call); });
  }
  return true;
}

}  // namespace kelvo::lib
