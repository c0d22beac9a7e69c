#pragma once
// How command bodies run: on the blocking pool, only in the copy holding the
// instance lock, with the page restarted or the old vault's links forgotten
// after them.
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "lib/ipc/dispatch.hpp"
#include "shell/runtime.hpp"

namespace kelvo::lib {

// A body answered null once it has run on the blocking pool.
AsyncBody blocking(std::function<void(Call&)> body);

bool holds_instance_lock(const shell::AppHandle& app);

// Only the copy holding the instance lock writes the vault's files: two copies
// would interleave their replacements of the same siblings.
SyncBody writer(SyncBody body);

// Drive bodies block on the network and the keyring: each runs on the
// blocking pool and its outcome is the answer. A writer's body runs only in
// the copy holding the instance lock; elsewhere it is refused before it
// touches the network, the record or the vault.
Reply as_reply(Result<void> r);
Reply as_reply(Result<bool> r);
Reply as_reply(Result<shell::Json> r);
Reply as_reply(shell::Json v);

enum class Effect { Reads, Writes };

// The instance lock's refusal, as a reply.
Reply not_holding_instance_lock();

template <class Body>
AsyncBody drive_blocking(Effect effect, Body body) {
  return [effect, body = std::move(body)](std::shared_ptr<Call> c, Done done) {
    if (effect == Effect::Writes && !holds_instance_lock(c->app)) return done(not_holding_instance_lock());
    shell::Runtime::get().spawn_blocking([body, c = std::move(c), done = std::move(done)] {
      Reply r = err("");
      try {
        r = as_reply(body(*c));
      } catch (...) {
        log_exception("command " + std::string(c->command));
        r = err("command " + std::string(c->command) + " failed unexpectedly");
      }
      done(std::move(r));
    });
  };
}

// After the vault was deleted or replaced: its Drive link and icon cache go
// too. Forgetting the link waits on the keyring over D-Bus (up to its timeout),
// so it runs on the blocking pool, and the page gets the reply once it is done.
SyncAnswer forget_old_vault_then(Call& c, Reply reply);

// The page's heap held the vault's contents: once the reply is out, its web
// process ends with everything in it and the page loads afresh (the login
// screen, as at start). After an error too: the lock closed the session all
// the same, and the page ends its own whatever the answer.
SyncAnswer restart_page_after(Call& c, Reply reply);

}  // namespace kelvo::lib
