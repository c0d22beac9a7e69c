#pragma once
// The Drive half of the shared states: the cached access token and a pending
// sign-in's cancel handle, each behind its own lock.
#include <time.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/secret.hpp"
#include "google_drive/config.hpp"

namespace kelvo::google_drive {

// A clock that keeps counting while the machine sleeps, so a token cached
// before a suspend is not taken for fresh after it.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

// A Drive access token, used only strictly before expires_at. Its bytes are
// wiped whenever it is replaced, cleared or dropped.
struct CachedToken {
  CachedToken(std::string_view token, BootClock::time_point expires)
      : access_token(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()), expires_at(expires) {}
  SecretBytes access_token;
  BootClock::time_point expires_at;
};

struct SigninCancel;  // one pending sign-in's cancel handle (signin.hpp)

// The clock of the wait before a refused Drive call's next try. Tests stand
// in one that moves only when they say, so nothing but a cancel ends the wait.
struct RetryClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::steady_clock::duration)> sleep = [](std::chrono::steady_clock::duration d) {
    std::this_thread::sleep_for(d);
  };
};

// The short-lived Drive access token and a pending sign-in's cancel handle.
struct GoogleDriveState {
  std::mutex token_mu;
  std::optional<CachedToken> token;
  std::mutex signin_mu;
  std::shared_ptr<SigninCancel> signin_cancel;

  // One exchange with Drive at a time (lock_exchange, engine.hpp): otherwise
  // an older upload can land after a newer one, or the record describe bytes
  // Drive does not hold. Recursive: a command holding it runs engine
  // operations that take it too.
  std::recursive_mutex exchange_mu;
  // Called when an exchange has to wait for another; tests watch it.
  std::function<void()> on_exchange_wait;

  // Where the calls go; tests point it at their fake.
  GoogleConfig config = google_config();
  // The token's clock; tests move it.
  std::function<BootClock::time_point()> now = [] { return BootClock::now(); };
  RetryClock retry_clock;
  // Called as a sign-in's run goes, after anything it sent: tests count
  // them to know that no event of a sign-in is still to come.
  std::function<void()> on_signin_gone;
};

}  // namespace kelvo::google_drive
