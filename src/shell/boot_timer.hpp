#pragma once
// One-shot waits measured on the boot clock, which keeps counting while the
// machine sleeps; the monotonic clock behind asio's timers stops in suspend.
// A wait therefore sleeps at most a second at a time and asks the boot clock
// after each sleep, so a deadline slept through is seen within a second of
// waking.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kelvo::shell {

// Time since boot, suspend included; tests pass a clock of their own.
using BootClock = std::function<std::chrono::nanoseconds()>;
std::chrono::nanoseconds boot_time_now();

inline constexpr std::chrono::milliseconds kBootPoll{1000};

// Calls `look` on another turn once `after` has passed; the runtime's own
// timer when empty. Tests pass one that looks only when told.
using BootPoll = std::function<void(std::chrono::nanoseconds after, std::function<void()> look)>;

// `after` from `now`, saturating instead of overflowing.
std::chrono::nanoseconds boot_deadline(std::chrono::nanoseconds now, std::uint64_t after_secs);

// On the runtime: after each sleep asks `wanted` and ends quietly once it is
// false; calls `due` once when `clock` reaches `deadline`. Both run on a
// runtime thread (or wherever `poll` looks); an exception from either ends
// the wait.
void wait_for_boot_deadline(BootClock clock, std::chrono::nanoseconds deadline, std::function<bool()> wanted,
                            std::function<void()> due, BootPoll poll = {});

// `wanted` for a state with `mu` and `generation`: true while the state lives
// and no arm or cancel has come since generation `gen`.
template <class State>
std::function<bool()> still_current(std::weak_ptr<State> weak, std::uint64_t gen) {
  return [weak = std::move(weak), gen] {
    auto s = weak.lock();
    if (!s) return false;
    std::lock_guard l(s->mu);
    return s->generation == gen;
  };
}

}  // namespace kelvo::shell
