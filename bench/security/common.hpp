#pragma once
// What the halves of bench_security share: its sizes and goals, the clock,
// medians and the machine's load, and a seeded generator for its data.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "shell/bridge.hpp"

namespace bench_security {

using kelvo::shell::Json;
using Clock = std::chrono::steady_clock;

constexpr int kSites = 100;
constexpr int kIconsInFlight = 4;
constexpr int kPasswords = 1000;
constexpr int kBreachInFlight = 8;
constexpr double kIconGoal = 1.3;
constexpr double kBreachGoal = 1.2;
constexpr auto kRoundLimit = std::chrono::seconds(120);

inline double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

inline double ms_since(Clock::time_point a) {
  return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
}

inline std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

class Rng {  // mulberry32: the same data every run
 public:
  explicit Rng(std::uint32_t seed) : a_(seed) {}
  std::uint32_t next() {
    a_ += 0x6d2b79f5u;
    std::uint32_t t = a_;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return t ^ (t >> 14);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(next() & 0xff);
    return s;
  }

 private:
  std::uint32_t a_;
};

inline std::string pad3(int i) {
  char b[8];
  std::snprintf(b, sizeof b, "%03d", i);
  return b;
}

}  // namespace bench_security
