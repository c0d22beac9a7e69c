#pragma once
// The breached-password check: SHA-1 of each password on the device, one
// range query per distinct 5-character prefix, the match made here.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/net_env.hpp"
#include "common/result.hpp"

namespace kelvo::breach {

inline constexpr const char* kUserAgent = "Kelvo-Security-Manager";
inline constexpr std::size_t kMaxInFlight = 8;
inline constexpr const char* kNetworkError = "error.breach.network";

// Called with done 0 before the first query, then once after each query,
// successful or not, with done counting up to total. Always from the thread
// running the check, never concurrently.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct CheckOptions {
  const NetEnv* env = nullptr;  // nullptr: net_env()
  std::size_t in_flight = kMaxInFlight;
  // When set, called on the check's thread to pass on what progress reported
  // since the last call: at once for the first report, then no more often
  // than every `hand_over_every` while answers come in (a wait for the
  // network with reports held ends when they are due), and before the check
  // returns. A caller that gathers the reports then wakes their reader once
  // in that time at most instead of once a query; every report is kept, in
  // order.
  std::function<void()> hand_over;
  std::chrono::milliseconds hand_over_every{16};
};

// Blocking; run it on the blocking pool. One count per password in input
// order; null where its prefix's query failed (no answer, a status outside
// 2xx, an answer over 1 MiB or without a single count above 0), as that says
// nothing about the password. Every password is wiped and the list emptied
// before any request. Fails with kNetworkError when every query failed, or
// with libcurl's text when no client can be built.
Result<std::vector<std::optional<std::uint64_t>>> check_passwords_breached(std::vector<std::string>& passwords,
                                                                           const ProgressFn& progress,
                                                                           const CheckOptions& options = {});

}  // namespace kelvo::breach
