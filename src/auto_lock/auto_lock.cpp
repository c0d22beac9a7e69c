/*
 * Keeps at most one live deadline per state: arming and cancelling both bump the generation under
 * the mutex, and a wait that comes due emits the event only if its own number is still current.
 */
#include "auto_lock/auto_lock.hpp"

namespace kelvo::auto_lock {
namespace {

// A failed emit changes nothing: the page simply hears nothing.
void tell_page(const shell::AppHandle& app) {
  try {
    app.emit(kEvent);
  } catch (...) {
  }
}

}  // namespace

void auto_lock_arm(const shell::AppHandle& app, const std::shared_ptr<AutoLockState>& state, std::uint64_t after_secs) {
  std::lock_guard lock(state->mu);
  const auto now = state->clock();
  const std::uint64_t gen = ++state->generation;
  if (state->deadline && *state->deadline <= now) {
    state->deadline.reset();
    return tell_page(app);
  }
  const auto deadline = shell::boot_deadline(now, after_secs);
  state->deadline = deadline;
  // The wait holds only a weak pointer, so a pending timer does not keep the state alive; once it
  // is gone, the callback returns without emitting.
  std::weak_ptr<AutoLockState> weak = state;
  auto due = [weak, gen, app] {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard l(s->mu);
    if (s->generation != gen) return;
    s->deadline.reset();
    tell_page(app);
  };
  shell::wait_for_boot_deadline(state->clock, deadline, shell::still_current(weak, gen), std::move(due), state->poll);
}

void auto_lock_cancel(AutoLockState& state) {
  std::lock_guard lock(state.mu);
  ++state.generation;
  state.deadline.reset();
}

}  // namespace kelvo::auto_lock
