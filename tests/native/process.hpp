#pragma once
// A test's hold on its own process: environment variables put back as they
// were, and a look at what another thread is waiting for.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test {

// Sets or clears variables and restores each one's earlier value (or its
// absence) when it goes, so tests sharing one process do not inherit them.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() { restore(); }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }
  // Latest first, so a name set twice ends as it was before the first.
  void restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    saved_.clear();
  }

 private:
  void remember(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline pid_t this_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The system call the thread `tid` of this process is blocked in; nothing
// while it runs.
inline std::optional<long> blocked_in(pid_t tid) {
  if (tid == 0) return std::nullopt;
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  if (!(in >> nr)) return std::nullopt;
  return nr;
}

// Asleep on a mutex or a condition variable, not running and not in a network wait.
inline bool waits_on_a_futex(pid_t tid) { return blocked_in(tid) == SYS_futex; }

// Asleep in sleep_for, as a polling loop between its tries.
inline bool sleeps(pid_t tid) {
  const auto nr = blocked_in(tid);
  return nr == SYS_clock_nanosleep || nr == SYS_nanosleep;
}

// Polls `pred` until it holds or `limit` passes; the last answer.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace test
