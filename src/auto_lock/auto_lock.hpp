#pragma once
// The idle timer: it only tells the page that time is up (`vault:auto-lock`);
// the page decides and locks. Deadlines are on the boot clock, so time the
// machine spends asleep counts.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/boot_timer.hpp"
#include "shell/bridge.hpp"

namespace kelvo {

struct AutoLockState {
  std::mutex mu;
  // Bumped by every arm and cancel; a wait that wakes to another number ends
  // without a word, so a re-arm or cancel at the deadline wins.
  std::uint64_t generation = 0;
  // The pending timer's deadline on `clock`; nothing when none is pending.
  std::optional<std::chrono::nanoseconds> deadline;
  shell::BootClock clock = shell::boot_time_now;
  shell::BootPoll poll;  // the runtime's timer when empty
};

}  // namespace kelvo

namespace kelvo::auto_lock {

inline constexpr const char* kEvent = "vault:auto-lock";

// Replaces the pending timer with one of `after_secs`. When the pending one's
// deadline has already passed (slept through, its wait not yet awake), the
// event goes out now instead and nothing is armed.
void auto_lock_arm(const shell::AppHandle& app, const std::shared_ptr<AutoLockState>& state, std::uint64_t after_secs);
void auto_lock_cancel(AutoLockState& state);

}  // namespace kelvo::auto_lock
