#pragma once
// Clears a copied secret from the clipboard after a delay, but only while the
// clipboard still holds exactly that text. At most one clear is pending; each
// schedule replaces it. The delay runs on the boot clock, so time the machine
// spends asleep counts.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/secret.hpp"
#include "shell/boot_timer.hpp"
#include "shell/bridge.hpp"

namespace kelvo {

struct ClearState {
  std::mutex mu;
  // Bumped by every schedule and cancel; a clear that wakes to another number
  // ends without touching the clipboard, so a re-schedule or cancel at the
  // deadline wins.
  std::uint64_t generation = 0;
  // The pending clear's value; wiped as soon as it is replaced or cancelled.
  SecretBytes value;
  shell::BootClock clock = shell::boot_time_now;
  shell::BootPoll poll;  // the runtime's timer when empty
  // Clear commands and due clears begun and finished (the commands count
  // themselves on arrival): tests wait until every one begun has finished.
  // Atomic, so counting never waits on `mu`.
  std::atomic<std::uint64_t> begun = 0;
  std::atomic<std::uint64_t> finished = 0;
};

}  // namespace kelvo

namespace kelvo::clipboard_clear {

// With `after_secs` 0 the comparison and the clear happen before it returns,
// so a caller that waits for the reply knows the clipboard is done with.
// Call it off the runtime's I/O threads: it may wait for the clipboard.
void schedule_clipboard_clear(const shell::AppHandle& app, const std::shared_ptr<ClearState>& state,
                              std::string_view value, std::uint64_t after_secs);
void cancel_clipboard_clear(ClearState& state);

// Clears the clipboard when it holds `value` byte for byte; the text read is wiped.
void clear_if_holding(shell::Clipboard& board, std::string_view value);

}  // namespace kelvo::clipboard_clear
