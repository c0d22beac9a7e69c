/*
 * Wraps command bodies and their replies in rules about where and when they run. blocking moves a
 * body to the pool, writer puts the instance lock check in front of one, and as_reply brings
 * differing outcomes to one Reply. The last two functions take a finished reply and can answer
 * through Call::defer.
 */
#include "lib/policies.hpp"

#include "favicon_cache/favicon_cache.hpp"
#include "google_drive/local_state.hpp"
#include "lib/states.hpp"

namespace kelvo::lib {

using shell::Json;

AsyncBody blocking(std::function<void(Call&)> body) {
  return [body = std::move(body)](std::shared_ptr<Call> c, Done done) {
    // body is copied into each task, as the wrapper may serve many calls.
    shell::Runtime::get().spawn_blocking([body, c = std::move(c), done = std::move(done)] {
      body(*c);
      done(Json(nullptr));
    });
  };
}

bool holds_instance_lock(const shell::AppHandle& app) {
  auto state = app.try_state<kelvo::instance_lock::InstanceLockState>();
  return state && instance_lock::held(*state);
}

Reply not_holding_instance_lock() { return err(instance_lock::kNotHeld); }

SyncBody writer(SyncBody body) {
  return [body = std::move(body)](Call& c) -> SyncAnswer {
    // Checked at each call, not when the body is wrapped.
    if (!holds_instance_lock(c.app)) return not_holding_instance_lock();
    return body(c);
  };
}

Reply as_reply(Result<void> r) {
  if (!r) return err(r.error());
  return Json(nullptr);
}
Reply as_reply(Result<bool> r) {
  if (!r) return err(r.error());
  return Json(*r);
}
Reply as_reply(Result<Json> r) { return r; }
Reply as_reply(Json v) { return v; }

SyncAnswer forget_old_vault_then(Call& c, Reply reply) {
  if (!reply) return reply;
  shell::Runtime::get().spawn_blocking([app = c.app, done = c.defer(), reply = std::move(reply)]() mutable {
    // A failed cleanup is only logged; the reply still goes out.
    try {
      google_drive::clear_local_state(app);
      favicon_cache::delete_cache_file(app);
    } catch (...) {
      log_exception("forgetting the old vault's links");
    }
    done(std::move(reply));
  });
  return Deferred{};
}

SyncAnswer restart_page_after(Call& c, Reply reply) {
  c.defer()(std::move(reply));
  c.app.restart_page();
  return Deferred{};
}

}  // namespace kelvo::lib
