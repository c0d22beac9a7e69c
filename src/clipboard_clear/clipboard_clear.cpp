/*
 * Compares the clipboard with a given text and clears it on an exact match, either at once or when
 * a boot-clock deadline passes. Scheduling and cancelling both bump the generation under the
 * state's mutex; a due clear takes the same mutex and acts only while its own number is current.
 * The pending work holds the state weakly, so it ends quietly once the state is gone.
 */
#include "clipboard_clear/clipboard_clear.hpp"

#include <cstring>

#include "shell/clipboard.hpp"
#include "shell/runtime.hpp"

namespace kelvo::clipboard_clear {

void clear_if_holding(shell::Clipboard& board, std::string_view value) {
  auto read = board.read_text();
  if (!read || !read->has_value()) return;
  std::string& text = **read;
  // No trimming, no normalisation: a trailing newline makes it another text.
  const bool ours = text.size() == value.size() && std::memcmp(text.data(), value.data(), text.size()) == 0;
  // Only after the comparison, which still needs the bytes; `ours` carries the answer past the
  // wipe.
  wipe(text);
  if (ours) (void)board.clear();
}

void schedule_clipboard_clear(const shell::AppHandle& app, const std::shared_ptr<ClearState>& state,
                              std::string_view value, std::uint64_t after_secs) {
  std::lock_guard lock(state->mu);
  const std::uint64_t gen = ++state->generation;
  state->value.clear();
  // Nothing is stored or timed here, and the number bumped above has already retired an earlier
  // pending clear.
  if (after_secs == 0) return clear_if_holding(app.clipboard(), value);
  state->value.append(value.data(), value.size());
  const auto deadline = shell::boot_deadline(state->clock(), after_secs);

  std::weak_ptr<ClearState> weak = state;
  // Reading the clipboard waits on the main thread: off the I/O threads.
  auto due = [weak, gen, app] {
    if (auto s = weak.lock()) ++s->begun;
    shell::Runtime::get().spawn_blocking([weak, gen, app] {
      auto s = weak.lock();
      if (!s) return;
      std::lock_guard l(s->mu);
      if (s->generation == gen) {
        clear_if_holding(app.clipboard(), s->value.view());
        s->value.clear();
      }
      ++s->finished;
    });
  };
  shell::wait_for_boot_deadline(state->clock, deadline, shell::still_current(weak, gen), std::move(due), state->poll);
}

void cancel_clipboard_clear(ClearState& state) {
  std::lock_guard lock(state.mu);
  ++state.generation;
  state.value.clear();
}

}  // namespace kelvo::clipboard_clear
