/*
 * Computes saturating deadlines and runs each wait as a chain of short looks. A look checks for
 * cancellation, then the clock, and either finishes or books the next look. The pending callback
 * holds the shared pointer that keeps a wait alive, so the wait is freed once no further look is
 * booked.
 */
#include "shell/boot_timer.hpp"

#include <time.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <cstdio>
#include <limits>
#include <memory>

#include "shell/exception_name.hpp"
#include "shell/runtime.hpp"

namespace kelvo::shell {

std::chrono::nanoseconds boot_time_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::chrono::nanoseconds boot_deadline(std::chrono::nanoseconds now, std::uint64_t after_secs) {
  using ns = std::chrono::nanoseconds;
  // Whole seconds left before the nanosecond count overflows; with `now` at 10 s that is
  // 9223372026. A negative `now` would overflow the subtraction itself.
  const auto room = static_cast<std::uint64_t>((ns::max() - now).count()) / 1'000'000'000u;
  if (after_secs >= room) return ns::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(after_secs));
}

namespace {

struct Wait : std::enable_shared_from_this<Wait> {
  Wait(BootClock c, std::chrono::nanoseconds d, std::function<bool()> w, std::function<void()> f, BootPoll p)
      : timer(Runtime::get().io()),
        clock(std::move(c)),
        deadline(d),
        wanted(std::move(w)),
        due(std::move(f)),
        poll(std::move(p)) {}

  void step() {
    try {
      // Asked before the clock, so a wait cancelled while overdue ends without calling `due`.
      if (!wanted()) return;
      const auto now = clock();
      if (now >= deadline) return due();
      // With 2.5 s left, the naps are about 1 s, 1 s and 0.5 s.
      const auto nap = std::min<std::chrono::nanoseconds>(deadline - now, kBootPoll);
      if (poll) return poll(nap, [self = shared_from_this()] { self->step(); });
      timer.expires_after(nap);
      timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
        if (!ec) self->step();
      });
    } catch (...) {
      std::fprintf(stderr, "timer: a wait ended with an exception (%s)\n", current_exception_name().c_str());
      std::fflush(stderr);
    }
  }

  asio::steady_timer timer;
  BootClock clock;
  std::chrono::nanoseconds deadline;
  std::function<bool()> wanted;
  std::function<void()> due;
  BootPoll poll;
};

}  // namespace

void wait_for_boot_deadline(BootClock clock, std::chrono::nanoseconds deadline, std::function<bool()> wanted,
                            std::function<void()> due, BootPoll poll) {
  auto w = std::make_shared<Wait>(std::move(clock), deadline, std::move(wanted), std::move(due), std::move(poll));
  // The first look goes through `poll` too, so a supplied one decides when every look happens.
  if (w->poll) return w->poll(std::chrono::nanoseconds::zero(), [w] { w->step(); });
  Runtime::get().spawn([w] { w->step(); });
}

}  // namespace kelvo::shell
